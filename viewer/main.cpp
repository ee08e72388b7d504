#include <QApplication>
#include <QTextStream>

// The viewer's start-up is not built yet: say so rather than show an empty window.
int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    QTextStream(stderr) << TREVIK_MODEL_NAME << ": the viewer's start-up is not built yet.\n";
    return 1;
}
