#pragma once

#include <QDialog>

// About: the program's name above its picture, its version and the maker's lines.
class AboutDialog : public QDialog {
    Q_OBJECT
  public:
    explicit AboutDialog(QWidget* parent = nullptr);
    // Escape is Cancel: the dialog ends with Cancel's id, 2.
    void reject() override { done(2); }
};
