#pragma once

class QCoreApplication;
class QTranslator;

// Qt's own texts (the log's context menu, a standard dialog's buttons) in Korean, like the rest of
// the window: Qt's translation, from the `translations` folder beside the program, where the
// Windows release ships it, or else from Qt's own translations folder. Returns the translator,
// owned by `application`, or null where neither holds it and Qt's texts stay English.
QTranslator* install_qt_korean(QCoreApplication& application);
