#pragma once
// Lets a test that runs the viewer as a process see what the user would see. When the environment
// variable TREVIK_TEST_LOG names a file, message boxes and start-up events are appended to it as
// lines, and a notice box (OK alone) does not wait for a click. A box that asks always waits for
// the user.

#include <QString>

// Whether TREVIK_TEST_LOG is set.
bool test_log_enabled();

// Appends one line (line breaks in it become "\n" escapes).
void test_log(const QString& line);
