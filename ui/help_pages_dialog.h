#pragma once

#include <QDialog>

#include "app/help_pages.h"

class QLabel;
class QPushButton;

// The help reader: one page at a time with "<< Previous" and "Next >>" / "Finish".
class HelpPagesDialog : public QDialog {
    Q_OBJECT
  public:
    HelpPagesDialog(const PropertiesContainer& container, std::u16string baseKey,
                    QWidget* parent = nullptr);

  protected:
    // Escape and the close box end the reader like "Finish".
    void closeEvent(QCloseEvent* event) override;
    void reject() override { done(1); }

  private:
    void showPage();

    HelpPages pages_;
    QLabel* text_;
    QPushButton* previous_;
    QPushButton* next_;
};
