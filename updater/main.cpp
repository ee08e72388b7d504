#include <QApplication>
#include <QTextStream>

// The update checker is not built yet: say so and fail, so nobody mistakes it for a check.
int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    QTextStream(stderr) << TREVIK_UPDATER_NAME << ": update checking is not built yet.\n";
    return 1;
}
