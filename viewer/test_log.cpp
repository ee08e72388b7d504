/*
 * Appends escaped lines to the file named by TREVIK_TEST_LOG, opening and closing it on every
 * call; without the variable each call does nothing.
 */
#include "viewer/test_log.h"

#include <QFile>

bool test_log_enabled() {
    return !qEnvironmentVariableIsEmpty("TREVIK_TEST_LOG");
}

void test_log(const QString& line) {
    if (!test_log_enabled())
        return;
    QFile f(qEnvironmentVariable("TREVIK_TEST_LOG"));
    if (!f.open(QIODevice::Append | QIODevice::Text))
        return;
    QString one = line;
    one.replace("\r", "\\r").replace("\n", "\\n");
    f.write(one.toUtf8() + "\n");
}
