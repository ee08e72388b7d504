#include "viewer/dialog_style.h"
#include "viewer/lumeo_app.h"

#include <QApplication>

int main(int argc, char* argv[]) {
    // The main window hosts the web map, which shares the program's GL contexts.
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication app(argc, argv);
    use_dialog_style();
    CLumeoApp lumeo;
    lumeo.InitInstance();
    return lumeo.exit_code();
}
