#include "viewer/dialog_style.h"
#include "viewer/lumeo_app.h"
#include "viewer/map/map_page_server.h"

#include <QApplication>

int main(int argc, char* argv[]) {
    // The main window hosts the web map, which shares the program's GL contexts.
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    // The map pages' addresses are known to the web engine from its start.
    register_map_page_scheme();
    QApplication app(argc, argv);
    use_dialog_style();
    CLumeoApp lumeo;
    lumeo.InitInstance();
    return lumeo.exit_code();
}
