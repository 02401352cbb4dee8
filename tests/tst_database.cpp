// The line's database, against a PostgreSQL server of the test's own: rows
// arrive once each whatever the server does, and nothing waits for it.
#include "support/station.h"
#include "support/postgres.h"
#include "support/records.h"
#include "support/testing.h"

#include "record/databasesender.h"
#include "record/flashrecord.h"
#include "session/flashsession.h"
#include "station/station.h"

#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>

#include <memory>

namespace {

// A station that sends to the test's database.
struct DatabaseStation : StationUnderTest
{
    explicit DatabaseStation(const QString &url, const QString &name = QStringLiteral("bench-1"))
    {
        options.devices = 4;
        options.station = name;
        options.databaseUrl = url;
    }
};

// The flashes of the local record, by flash id: result, device, bytes and digest.
QStringList localRows(const QString &path)
{
    QStringList rows;
    const QList<QStringList> read = readCsv(path);
    for (const QStringList &row : read.mid(1))
        rows << QStringList{row.value(15), row.value(16), row.value(2), row.value(3), row.value(9), row.value(7)}.join(
                '|');
    rows.sort();
    return rows;
}

// Which URL a station is given: as written, or the test's database as the
// test's own user, or as one whose password the server refuses.
enum class Url { AsWritten, TestDatabase, PasswordRefused };

} // namespace

Q_DECLARE_METATYPE(Url)

class DatabaseTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void rowsArriveWithTheirFields();
    void aServerThatStopsMidRunGetsEveryRowOnce();
    void aHungServerHoldsNothingUp();
    void whatWaitedAtTheEndGoesWithTheNextStart();
    void whatCannotBeUsedIsSaidInOneLine_data();
    void whatCannotBeUsedIsSaidInOneLine();
    void reportsAgreeFromTheRecordAndTheDatabase();
    void reportsRefuseWhatTheyCannotAnswer_data();
    void reportsRefuseWhatTheyCannotAnswer();

private:
    QString m_database;
    PostgresServer m_server;
    int m_count = 0;
};

void DatabaseTest::initTestCase()
{
    const QString problem = m_server.start();
    QVERIFY2(problem.isEmpty(), qPrintable(problem));
}

// A database of its own for each test.
void DatabaseTest::init()
{
    m_server.resume();
    m_server.start();
    m_database = QStringLiteral("line%1").arg(++m_count);
    m_server.query("postgres", "CREATE DATABASE " + m_database);
}

// Two stations (in network namespaces of their own) to one database: every
// row as the local record has it.
void DatabaseTest::rowsArriveWithTheirFields()
{
    if (!inOwnNetworkNamespace())
        QSKIP("two stations on port 10013, each in a network namespace of its own");
    QTemporaryDir folder;
    const QString image = folder.filePath("image.bin");
    QVERIFY(writeFile(image, pattern(150000, 4)));
    std::vector<std::unique_ptr<QProcess>> stations;
    for (const char *name : {"bench-1", "bench-2"}) {
        stations.push_back(std::make_unique<QProcess>());
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        // Two PCs: a session, and its lock, each.
        QDir(folder.path()).mkdir(name);
        QFile::setPermissions(folder.filePath(name),
                              QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        environment.insert("XDG_RUNTIME_DIR", folder.filePath(name));
        stations.back()->setProcessEnvironment(environment);
        stations.back()->start(
                "unshare",
                {"--net", "bash", "-c",
                 "ip link set lo up && { \"$0\" \"$@\" & } && station=$! && for i in $(seq 100); do ss -Hltn | "
                 "grep -q :10013 && break; sleep 0.1; done && " DEVICE_EMULATOR " --quiet --expect " +
                         image + " && " DEVICE_EMULATOR " --quiet --expect " + image + " && wait $station",
                 STATION_PROGRAM, "--count", "2", "--image", image, "--station", name, "--log",
                 folder.filePath(QStringLiteral("%1.csv").arg(name)), "--database", m_server.url(m_database)});
    }
    int waiting = 0;
    for (const auto &station : stations) {
        QVERIFY(QTest::qWaitFor([&] { return station->state() == QProcess::NotRunning; }, 30000));
        const QString said = QString::fromUtf8(station->readAllStandardOutput() + station->readAllStandardError());
        QVERIFY2(station->exitCode() == 0, qPrintable(said));
        // What did not go before the end (a slow start) waits, said, for the next.
        const QRegularExpression wait("(\\d+) rows? of the record wait for the line's database");
        waiting += wait.match(said).captured(1).toInt();
    }
    QVERIFY(waiting < 4);
    const QStringList local = localRows(folder.filePath("bench-1.csv")) + localRows(folder.filePath("bench-2.csv"));
    QCOMPARE(m_server.query(m_database, "SELECT count(*) FROM flashes").toInt(), 4 - waiting);
    if (waiting > 0)
        QSKIP("the stations left rows for their next start: the fields are compared where all went");
    QStringList sent = m_server.query(m_database,
                                      "SELECT flash_id, station, result, device, bytes_sent, image_sha256 "
                                      "FROM flashes ORDER BY flash_id")
                               .split('\n', Qt::SkipEmptyParts);
    QStringList expected = local;
    expected.sort();
    QCOMPARE(sent, expected);
    QCOMPARE(sent.size(), 4);
}

void DatabaseTest::aServerThatStopsMidRunGetsEveryRowOnce()
{
    DatabaseStation test(m_server.url(m_database));
    QVERIFY(test.start());
    QCOMPARE(test.flash(), 0);
    QTRY_COMPARE(m_server.query(m_database, "SELECT count(*) FROM flashes"), "1");
    m_server.stop();
    QCOMPARE(test.flash(), 0);
    QTRY_COMPARE(test.said("warning: the line's database cannot be reached: ").size(), 1);
    QCOMPARE(test.flash(), 0); // said once
    QVERIFY(m_server.start().isEmpty());
    QTRY_COMPARE_WITH_TIMEOUT(test.said("The line's database is reached again: 2 rows caught up.").size(), 1, 10000);
    QCOMPARE(test.flash(), 0);
    QTRY_COMPARE(m_server.query(m_database, "SELECT count(*) FROM flashes"), "4");
    test.stop();
    QCOMPARE(m_server.query(m_database, "SELECT count(DISTINCT flash_id) FROM flashes"), "4");
    QCOMPARE(test.said("warning: the line's database cannot be reached").size(), 1);
}

// A server that takes the connection and never answers: the flashes go on,
// and the end waits for it two seconds at most.
void DatabaseTest::aHungServerHoldsNothingUp()
{
    DatabaseStation test(m_server.url(m_database));
    QVERIFY(test.start());
    QCOMPARE(test.flash(), 0);
    QTRY_COMPARE(m_server.query(m_database, "SELECT count(*) FROM flashes"), "1");
    m_server.hang();
    for (int i = 0; i < 3; ++i)
        QCOMPARE(test.flash(), 0);
    QTRY_COMPARE_WITH_TIMEOUT(
            test.said("warning: the line's database cannot be reached: the database does not answer").size(), 1, 15000);
    const qint64 end = test.stop();
    QVERIFY2(end < 4000, qPrintable(QStringLiteral("the end took %1 ms").arg(end)));
    QCOMPARE(test.finished->first().first().toInt(), 0);
    QCOMPARE(readCsv(test.options.logPath).size(), 5);
    m_server.resume();
}

void DatabaseTest::whatWaitedAtTheEndGoesWithTheNextStart()
{
    DatabaseStation test(m_server.url(m_database));
    m_server.stop();
    QVERIFY(test.start());
    QCOMPARE(test.flash(), 0);
    QCOMPARE(test.flash(), 0);
    test.stop();
    QCOMPARE(test.station->databaseWaiting(), 2);
    QVERIFY(m_server.start().isEmpty());
    // Started afresh on the same record: what waited goes, and a row that is there already (sent before an
    // answer was lost, under another station's name) stays as it is, without holding up the rest.
    m_server.query(m_database, DatabaseSender::tableStatement());
    const QString first = readCsv(test.options.logPath).value(1).value(15);
    m_server.query(m_database,
                   QStringLiteral("INSERT INTO flashes (flash_id, station) VALUES ('%1', 'bench-2')").arg(first));
    DatabaseStation again(m_server.url(m_database));
    again.options.logPath = test.options.logPath;
    QVERIFY(again.start());
    QTRY_COMPARE(m_server.query(m_database, "SELECT count(*) FROM flashes"), "2");
    QCOMPARE(m_server.query(m_database, QStringLiteral("SELECT station FROM flashes WHERE flash_id = '%1'").arg(first)),
             "bench-2");
    QCOMPARE(again.flash(), 0);
    QTRY_COMPARE(m_server.query(m_database, "SELECT count(*) FROM flashes"), "3");
    again.stop();
    QCOMPARE(m_server.query(m_database, "SELECT count(DISTINCT flash_id) FROM flashes"), "3");
}

void DatabaseTest::whatCannotBeUsedIsSaidInOneLine_data()
{
    QTest::addColumn<Url>("url");
    QTest::addColumn<QString>("written"); // for Url::AsWritten
    QTest::addColumn<QString>("setUp"); // SQL run first
    QTest::addColumn<QString>("said");
    QTest::newRow("a URL that does not parse") << Url::AsWritten << "postgresql://[bad"
                                               << ""
                                               << "warning: the database URL postgresql://[bad cannot be read: ";
    QTest::newRow("a password in the URL")
            << Url::AsWritten << "postgresql://station:secret@localhost/flashes"
            << ""
            << "warning: the database URL holds a password, which would show in the list of programs";
    QTest::newRow("a table with a wrong column")
            << Url::TestDatabase << ""
            << "CREATE TABLE flashes(flash_id uuid PRIMARY KEY, station text, started text)"
            << "warning: the line's database cannot be reached: the table flashes does not have the columns "
               "TcpServer writes: ";
    QTest::newRow("a password refused") << Url::PasswordRefused << ""
                                        << "CREATE ROLE refused LOGIN PASSWORD 'nobody knows'"
                                        << "warning: the line's database cannot be reached: ";
}

void DatabaseTest::whatCannotBeUsedIsSaidInOneLine()
{
    QFETCH(Url, url);
    QFETCH(QString, written);
    QFETCH(QString, setUp);
    QFETCH(QString, said);
    if (!setUp.isEmpty())
        m_server.query(m_database, setUp);
    if (url == Url::PasswordRefused)
        m_server.requirePassword("refused");
    DatabaseStation test(url == Url::AsWritten              ? written
                                 : url == Url::TestDatabase ? m_server.url(m_database)
                                                            : m_server.url(m_database, "refused"));
    QVERIFY(test.start());
    QCOMPARE(test.flash(), 0);
    QTRY_COMPARE(test.said(QRegularExpression::escape(said)).size(), 1);
    QCOMPARE(test.flash(), 0); // flashing goes on, and it is said once
    test.stop();
    QCOMPARE(test.said(QRegularExpression::escape(said)).size(), 1);
    QCOMPARE(test.finished->first().first().toInt(), 0);
}

void DatabaseTest::reportsAgreeFromTheRecordAndTheDatabase()
{
    DatabaseStation test(m_server.url(m_database));
    QVERIFY(test.start());
    for (int i = 0; i < 3; ++i)
        QCOMPARE(test.flash(), 0);
    QProcess leaving;
    leaving.start(DEVICE_EMULATOR,
                  {"--port", QString::number(test.station->serverPort()), "--quiet", "--disconnect-after", "4"});
    QVERIFY(leaving.waitForFinished(20000));
    QTRY_COMPARE(m_server.query(m_database, "SELECT count(*) FROM flashes"), "4");
    test.stop();
    for (const char *by : {"station", "adapter", "image", "day"}) {
        QStringList answers;
        for (const QStringList &source :
             {QStringList{"--log", test.options.logPath}, QStringList{"--database", m_server.url(m_database)}}) {
            QProcess report;
            report.start(RECORD_PROGRAM, QStringList{"summary", "--json", "--by", by} + source);
            QVERIFY(report.waitForFinished(20000));
            QCOMPARE(report.exitCode(), 0);
            answers << QString::fromUtf8(report.readAllStandardOutput());
        }
        QCOMPARE(answers.at(1), answers.at(0));
        if (qstrcmp(by, "station") == 0)
            QVERIFY2(answers.at(0).startsWith("{\"complete\":3,\"failed\":1,\"first_pass_yield\":0.75,\"flashes\":4,"),
                     qPrintable(answers.at(0)));
    }
}

void DatabaseTest::reportsRefuseWhatTheyCannotAnswer_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("says");
    QTest::newRow("a date that is none") << QStringList{"summary", "--since", "2026-13-40"} << 2
                                         << "error: --since 2026-13-40 is no time";
    QTest::newRow("an unknown --by") << QStringList{"summary", "--by", "colour"} << 2
                                     << "error: --by colour: by station, adapter, image, day or serial";
    QTest::newRow("a record that cannot be read")
            << QStringList{"summary", "--log", "FOLDER"} << 1 << "error: the flash record";
    QTest::newRow("no record at all") << QStringList{"device", "02:00:5e:10:00:01", "--log", "FOLDER/none.csv"} << 1
                                      << "error: there is no flash record";
}

void DatabaseTest::reportsRefuseWhatTheyCannotAnswer()
{
    QFETCH(QStringList, arguments);
    QFETCH(int, status);
    QFETCH(QString, says);
    QTemporaryDir folder;
    QProcess report;
    report.start(RECORD_PROGRAM, arguments.replaceInStrings("FOLDER", folder.path()));
    QVERIFY(report.waitForFinished(20000));
    QCOMPARE(report.exitCode(), status);
    const QString said = QString::fromUtf8(report.readAllStandardError());
    QVERIFY2(said.startsWith(says) && said.count('\n') == 1, qPrintable(said));
}

QTEST_GUILESS_MAIN(DatabaseTest)
#include "tst_database.moc"
