#include "viewer/lumeo_app.h"

#include <QApplication>

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    CLumeoApp lumeo;
    lumeo.InitInstance();
    return lumeo.exit_code();
}
