// Paths between the window and the system. To the system a path is bytes, and a file name
// need not be UTF-8; the window holds a path as a QString in which every byte that is not part
// of valid UTF-8 stands as one lone low surrogate (U+DC80 to U+DCFF), so each path goes back
// to the system as exactly the bytes it came with. Only on screen does such a byte show as
// U+FFFD. Pure functions, any thread.
#pragma once

#include <string>
#include <string_view>

#include <QString>

class QUrl;

namespace tallyweave::filelist {

// The window's form of a path the system gave.
QString pathFromSystem(std::string_view bytes);

// The system's bytes of a path the window holds; pathFromSystem() undone. A lone surrogate
// that no system path gave becomes U+FFFD.
std::string pathToSystem(const QString& path);

// The path as the user sees it: each byte that is not UTF-8 shown as U+FFFD.
QString pathForDisplay(const QString& path);

// The local path of a file address (a drop, a file dialog): its escapes ("%E9") are taken as
// the bytes they stand for, so a name that is not UTF-8 comes through whole.
QString pathFromUrl(const QUrl& url);

// The path a command-line argument names (its bytes as given), made absolute against the
// working folder, with ".", ".." and doubled separators taken out as QFileInfo does.
QString absolutePathFromArgument(std::string_view argument);

// A path from a file dialog that shows a name which is not UTF-8 with U+FFFD in it: when no
// such path exists but exactly one entry of its folder is shown that way, that entry's path.
// Any other path is returned as it is.
QString recoverShownPath(const QString& path);

}  // namespace tallyweave::filelist
