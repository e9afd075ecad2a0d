#pragma once
// The pieces both wizard pages are built from: statics, etched lines and buttons placed in
// dialog units, the support link under the steps, and the bold step titles.

#include <QFrame>
#include <QLabel>
#include <QPushButton>
#include <QString>
#include <initializer_list>
#include <string>

#include "ui/qt/DialogUnits.h"

class CHyperlink;
class ShellStarter;

class QDialog;

// Gives a wizard page its frame (caption and system menu, shown in the task bar, no minimise or
// maximise box), name, title, icon, dialog font and fixed size in dialog units; returns the units.
DialogUnits SetUpPage(QDialog* page, const char* objectName, const char* title, int widthDlu,
                      int heightDlu);

// A UTF-8 text for Qt.
QString PageText(const char* text);

// A sunken horizontal line; it is two pixels high, whatever one unit comes to.
QFrame* EtchedLine(QWidget* parent, const DialogUnits& du, const DluRect& rect);

// A plain static: no rich text, wrapped, top-left aligned.
QLabel* Static(QWidget* parent, const DialogUnits& du, const DialogControl& control,
               const char* text);

// The default button answers Enter; the others never take that over, even when focused.
enum class ButtonKind { kPlain, kDefault };
QPushButton* Button(QWidget* parent, const DialogUnits& du, const DialogControl& control,
                    const char* text, ButtonKind kind);

// The support line as a mail link, with the font of `fontFrom` (a step title before it turns
// bold), placed at `control`.
CHyperlink* SupportLink(QWidget* parent, ShellStarter* shell, const DialogUnits& du,
                        const DialogControl& control, const std::string& email,
                        const QLabel* fontFrom);

// Turns the step titles bold at the titles' size, from the font of the first.
void BoldStepTitles(std::initializer_list<QLabel*> titles);
