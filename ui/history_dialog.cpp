#include "ui/history_dialog.h"

#include <QDialogButtonBox>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>
#include <algorithm>
#include <fstream>

#include "history/history_table.h"

namespace {

QString Text(const std::string& utf8) {
    return QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size()));
}

}  // namespace

HistoryDialog::HistoryDialog(const std::string& path, QWidget* parent) : QDialog(parent) {
    setObjectName("historyDialog");
    setWindowTitle("History");
    std::ifstream in(path, std::ios::binary);
    const bool found = !path.empty() && in.is_open();
    const HistoryRead read = found ? ReadHistory(in) : HistoryRead{};
    const HistoryTable table = BuildHistoryTable(read, path, found);

    auto* layout = new QVBoxLayout(this);
    auto* grid = new QTableWidget(static_cast<int>(table.rows.size()),
                                  static_cast<int>(table.headers.size()), this);
    grid->setObjectName("historyTable");
    QStringList headers;
    for (const std::string& header : table.headers) headers << Text(header);
    grid->setHorizontalHeaderLabels(headers);
    for (std::size_t r = 0; r < table.rows.size(); ++r)
        for (std::size_t c = 0; c < table.rows[r].size(); ++c)
            grid->setItem(static_cast<int>(r), static_cast<int>(c),
                          new QTableWidgetItem(Text(table.rows[r][c])));
    grid->setEditTriggers(QAbstractItemView::NoEditTriggers);
    grid->setSelectionBehavior(QAbstractItemView::SelectRows);
    grid->verticalHeader()->setVisible(false);
    grid->resizeColumnsToContents();
    // Wide enough for every column, up to what a laptop screen holds.
    grid->setMinimumSize(
        std::min(grid->horizontalHeader()->length() + 2 * grid->frameWidth() + 4, 1200), 240);
    layout->addWidget(grid);

    auto* status = new QLabel(Text(table.status), this);
    status->setObjectName("historyStatus");
    status->setWordWrap(true);
    status->setTextInteractionFlags(Qt::TextSelectableByMouse);
    layout->addWidget(status);

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close, this);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);
}
