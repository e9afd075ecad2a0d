#pragma once
// Dialog units: a horizontal unit is a quarter of the dialog font's average character width, a
// vertical unit an eighth of its height, so layouts scale with the font as dialog templates do.

#include <QFont>
#include <QRect>

class QWidget;

class DialogUnits {
public:
    explicit DialogUnits(const QFont& font);
    int X(int units) const;
    int Y(int units) const;
    QRect Rect(int x, int y, int width, int height) const;
    int BaseX() const { return m_baseX; }
    int BaseY() const { return m_baseY; }

private:
    int m_baseX = 1;
    int m_baseY = 1;
};

// The dialog font of the wizard's dialogs: the system's sans-serif face at 8 points, the size the
// dialog templates name.
QFont DialogFont();

// Gives a widget its geometry in dialog units.
void PlaceInDialogUnits(QWidget* widget, const DialogUnits& units, int x, int y, int width,
                        int height);
