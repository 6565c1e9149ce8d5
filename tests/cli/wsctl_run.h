// Runs wsctl as a user does, against its own embedded sandbox (no service host in the environment),
// and collects what it prints.
#ifndef TESTS_CLI_WSCTL_RUN_H
#define TESTS_CLI_WSCTL_RUN_H

#include <gtest/gtest.h>

#include <QByteArray>
#include <QJsonDocument>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <string>
#include <vector>

struct Ran
{
    int exit = -1;
    std::string out, err;
};

// --timeout 20 comes first; the log goes to logFile; extraEnv holds "NAME=value" settings (the user's
// service and retry settings are left out). Each run starts from the seeded sandbox and keeps nothing
// (WSCTL_SANDBOX_STATE=none) unless extraEnv names a state folder; an entry "NAME" without "=" removes
// that variable. A run that outlasts a minute is killed (exit -1).
inline Ran runWsctl(const QString &logFile, const QStringList &args, const std::string &input = std::string(),
                    const QString &workingDir = QString(), const QStringList &extraEnv = QStringList())
{
    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char *name : {"USER_MANAGEMENT_SERVICE", "TND_SERVICE_HOST", "FABNET_M2M_HOST",
                             "PCB_QUARIX_SERVICE_HOST", "TND_SERVICE_CA_FILE", "BROWSER", "TND_SERVICE_RETRIES"})
        env.remove(QString::fromLatin1(name));
    env.insert(QStringLiteral("GEN_LOG_FILE"), logFile);
    env.insert(QStringLiteral("WSCTL_SANDBOX_STATE"), QStringLiteral("none"));
    for (const QString &setting : extraEnv) {
        if (!setting.contains(QLatin1Char('=')))
            env.remove(setting);
        else
            env.insert(setting.section(QLatin1Char('='), 0, 0), setting.section(QLatin1Char('='), 1));
    }
    process.setProcessEnvironment(env);
    if (!workingDir.isEmpty())
        process.setWorkingDirectory(workingDir);
    process.start(QStringLiteral(WSCTL_PATH), QStringList{QStringLiteral("--timeout"), QStringLiteral("20")} + args);
    Ran r;
    if (!process.waitForStarted(10000))
        return r;
    process.write(input.data(), static_cast<qint64>(input.size()));
    process.closeWriteChannel();
    if (!process.waitForFinished(60000)) {
        process.kill();
        process.waitForFinished(5000);
        return r;
    }
    r.exit = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    r.out = process.readAllStandardOutput().toStdString();
    r.err = process.readAllStandardError().toStdString();
    return r;
}

inline std::vector<std::string> outputLines(const std::string &text)
{
    std::vector<std::string> out;
    size_t from = 0;
    for (size_t nl = text.find('\n'); nl != std::string::npos; nl = text.find('\n', from)) {
        out.push_back(text.substr(from, nl - from));
        from = nl + 1;
    }
    return out;
}

// One JSON line of --json output; a parse error fails the test.
inline QJsonDocument parsedLine(const std::string &line)
{
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(QByteArray::fromStdString(line), &error);
    EXPECT_EQ(error.error, QJsonParseError::NoError) << line;
    return doc;
}

#endif // TESTS_CLI_WSCTL_RUN_H
