#pragma once

#include <QDialog>
#include <string>

#include "history/history_table.h"

class QTableWidget;
class QLabel;

// The operations this computer's user ran on units, from the history file that the window and
// reflasher-cli append to; newest first, times in local time. A filter by device name narrows
// the table, and Export writes the rows shown as comma-separated values. What it shows is
// decided in history/history_table.h.
class HistoryDialog : public QDialog {
    Q_OBJECT
  public:
    // `path`: the history file (normally HistoryPath()).
    explicit HistoryDialog(const std::string& path, QWidget* parent = nullptr);

    // Shows only the rows whose device name holds `text`.
    void filterByDevice(const QString& text);
    // Writes the rows shown to `path`; false (and the reason on the status line) when it
    // cannot.
    bool exportTo(const QString& path);

  private:
    void exportChosen();

    HistoryTable table_;
    QTableWidget* grid_ = nullptr;
    QLabel* status_ = nullptr;
};
