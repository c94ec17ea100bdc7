#pragma once

#include <QDialog>
#include <string>

// The operations this computer's user ran on units, from the history file that the window and
// reflasher-cli append to; newest first. What it shows is decided in history/history_table.h.
class HistoryDialog : public QDialog {
    Q_OBJECT
  public:
    // `path`: the history file (normally HistoryPath()).
    explicit HistoryDialog(const std::string& path, QWidget* parent = nullptr);
};
