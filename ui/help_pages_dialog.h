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
    // Escape does nothing; the close box ends the reader like "Finish".
    void keyPressEvent(QKeyEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void reject() override {}

  private:
    void showPage();

    HelpPages pages_;
    QLabel* text_;
    QPushButton* previous_;
    QPushButton* next_;
};
