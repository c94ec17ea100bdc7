#pragma once

#include <QDialog>
#include <QLabel>
#include <string>

#include "ui/dialog_runner.h"

// A static text that reports clicks. Links carry the name of their notes in the "notes"
// property and show the hand cursor.
class ClickableLabel : public QLabel {
    Q_OBJECT
  public:
    using QLabel::QLabel;
  signals:
    void clicked();

  protected:
    void mouseReleaseEvent(QMouseEvent* event) override;
};

// Version Information: the versions the build states, six label/value positions filled top
// to bottom; a label with release notes is a link that opens them.
class VersionInfoDialog : public QDialog {
    Q_OBJECT
  public:
    explicit VersionInfoDialog(QWidget* parent = nullptr, DialogRunner runner = RunModal);
    // Escape is Cancel: the dialog ends with Cancel's id, 2.
    void reject() override { done(2); }

  private:
    void openNotes(const QLabel* control);

    DialogRunner runner_;
};
