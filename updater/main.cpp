#include "updater/command_line.h"
#include "updater/ombrel_app.h"
#include "viewer/dialog_style.h"

#include <QApplication>

// The viewer starts this program with one argument: "v=<version digits>\n" and, when it found a
// recorder card, "dr=<drive letters>\n".
int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    use_dialog_style();
    COmbrelApp ombrel(parse_ombrel_command_line(join_arguments(argc, argv)));
    ombrel.InitInstance();
    return 0;
}
