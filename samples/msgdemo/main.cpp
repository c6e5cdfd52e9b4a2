// msgdemo: the window-message demonstration.
//
//   msgdemo [--vdrive DIR]    DIR: the chassis' V drive (/run/tarnwick/V)
//
// Mapping needs the daemon's mapping socket: TARNWICK_MAP_SOCKET names it
// when it is not the installed one.

#include <QApplication>

#include <cstdio>
#include <cstring>
#include <string>

#include "samples/msgdemo/msgdemo_dialog.h"

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    std::string vdrive = "/run/tarnwick/V";
    const QStringList args = app.arguments();
    for (qsizetype i = 1; i < args.size(); ++i) {
        if (args[i] == "--vdrive" && i + 1 < args.size()) {
            vdrive = args[++i].toStdString();
        } else if (args[i].startsWith("--vdrive=")) {
            vdrive = args[i].mid(9).toStdString();
        } else {
            std::fprintf(stderr, "usage: msgdemo [--vdrive DIR]\n");
            return 2;
        }
    }
    tarnwick::samples::MessageDemo dialog(vdrive);
    dialog.show();
    return app.exec();
}
