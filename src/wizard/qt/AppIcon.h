#pragma once
// The application's icon, drawn at run time so that no image file has to ship with the program.

#include <QIcon>

QIcon AppIcon();
