#pragma once
// The About box: product line, build and version line, maker's notice.

#include <QDialog>

#include "wizard/About.h"

class CAboutDlg : public QDialog {
    Q_OBJECT
public:
    explicit CAboutDlg(QWidget* parent = nullptr);
};
