#pragma once
// Dialog units: a horizontal unit is a quarter of the dialog font's average character width, a
// vertical unit an eighth of its height, so layouts scale with the font as dialog templates do.

#include <QFont>
#include <QRect>

class QWidget;

// A rectangle in dialog units, as a dialog template gives it.
struct DluRect {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
};

class DialogUnits {
public:
    explicit DialogUnits(const QFont& font);
    int X(int units) const;
    int Y(int units) const;
    QRect Rect(int x, int y, int width, int height) const;
    QRect Rect(const DluRect& rect) const;

private:
    int m_baseX = 1;
    int m_baseY = 1;
};

// The dialog font of the wizard's dialogs: the system's sans-serif face at 8 points, the size the
// dialog templates name.
QFont DialogFont();

// Gives a widget its geometry in dialog units.
void PlaceInDialogUnits(QWidget* widget, const DialogUnits& units, const DluRect& rect);

// The widget property that carries a control's id from its dialog template.
inline constexpr const char* kControlIdProperty = "controlId";

// One control of a dialog template: the role name its widget goes by (QObject::objectName),
// its control id (0 for a control nothing addresses by id) and its place in dialog units.
struct DialogControl {
    const char* name;
    int id;
    DluRect rect;
};

// Names the widget after its role, keeps a non-zero id in kControlIdProperty and places it.
void PlaceControl(QWidget* widget, const DialogUnits& units, const DialogControl& control);
