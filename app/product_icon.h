// The product icon, drawn in code so the window needs no picture file.
#pragma once

#include <QIcon>

namespace tallyweave::app {

QIcon productIcon();

}  // namespace tallyweave::app
