/*
 * Loads the history file once, in the constructor, and turns it with BuildHistoryTable into
 * headers, rows and a status text. It fills a read-only QTableWidget whose row r mirrors
 * table_.rows[r]. filterByDevice and exportTo both rely on that index match. Filtering only hides
 * grid rows. Export collects the indices of the rows still shown and passes them to HistoryCsv, so
 * the file holds exactly what the table shows, in the table's order. The status label always
 * starts with the table's own status, and the outcome of the latest export goes under it.
 */
#include "ui/history_dialog.h"

#include <QDialogButtonBox>
#include <QFileDialog>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSaveFile>
#include <QScreen>
#include <QTableWidget>
#include <QVBoxLayout>
#include <algorithm>
#include <fstream>

namespace {

// The byte count is given explicitly, so the whole string converts even if it holds a NUL byte.
QString Text(const std::string& utf8) {
    return QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size()));
}

}  // namespace

HistoryDialog::HistoryDialog(const std::string& path, QWidget* parent) : QDialog(parent) {
    setObjectName("historyDialog");
    setWindowTitle("History");
    std::ifstream in(path, std::ios::binary);
    // An empty path or a file that cannot be opened gives an empty read; BuildHistoryTable is told
    // which case it was through `found`.
    const bool found = !path.empty() && in.is_open();
    const HistoryRead read = found ? ReadHistory(in) : HistoryRead{};
    table_ = BuildHistoryTable(read, path, found);

    auto* layout = new QVBoxLayout(this);
    auto* filterRow = new QHBoxLayout;
    auto* filterLabel = new QLabel("&Device:", this);
    auto* filter = new QLineEdit(this);
    filter->setObjectName("historyFilter");
    filter->setPlaceholderText("all devices");
    filter->setClearButtonEnabled(true);
    filterLabel->setBuddy(filter);
    filterRow->addWidget(filterLabel);
    filterRow->addWidget(filter, 1);
    layout->addLayout(filterRow);

    grid_ = new QTableWidget(static_cast<int>(table_.rows.size()),
                             static_cast<int>(table_.headers.size()), this);
    grid_->setObjectName("historyTable");
    grid_->setAccessibleName("Operations");
    grid_->setAccessibleDescription("The operations on units from this computer, newest first");
    // Tab leaves the table for the next control instead of walking its cells.
    grid_->setTabKeyNavigation(false);
    QStringList headers;
    for (const std::string& header : table_.headers) headers << Text(header);
    grid_->setHorizontalHeaderLabels(headers);
    // Each row fills only as many cells as it has; a row shorter than the headers leaves its
    // trailing cells empty.
    for (std::size_t r = 0; r < table_.rows.size(); ++r)
        for (std::size_t c = 0; c < table_.rows[r].size(); ++c)
            grid_->setItem(static_cast<int>(r), static_cast<int>(c),
                           new QTableWidgetItem(Text(table_.rows[r][c])));
    grid_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    grid_->setSelectionBehavior(QAbstractItemView::SelectRows);
    grid_->verticalHeader()->setVisible(false);
    // Sized to contents first, because the header length measured below is the sum of these column
    // widths.
    grid_->resizeColumnsToContents();
    // Wide enough for every column, up to what the screen holds beside the dialog's margins
    // (a 1920x1080 screen at scale 2 has 960 logical pixels); the table scrolls for the rest.
    int widest = 1200;
    // The parent's screen, else the primary one; with no screen at all the 1200-pixel cap stands.
    if (const QScreen* screen = parent ? parent->screen() : QGuiApplication::primaryScreen())
        widest = std::min(widest, screen->availableGeometry().width() - 64);
    // Columns plus both frame edges plus 4, capped; e.g. columns of 900 with a 1-pixel frame want
    // 906, and a 960-pixel screen caps it at 896.
    grid_->setMinimumSize(
        std::min(grid_->horizontalHeader()->length() + 2 * grid_->frameWidth() + 4, widest), 240);
    auto* gridLabel = new QLabel("&Operations, newest first:", this);
    gridLabel->setBuddy(grid_);
    layout->addWidget(gridLabel);
    layout->addWidget(grid_);

    status_ = new QLabel(Text(table_.status), this);
    status_->setObjectName("historyStatus");
    status_->setWordWrap(true);
    status_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    layout->addWidget(status_);

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close, this);
    buttons->button(QDialogButtonBox::Close)->setText("&Close");
    QPushButton* exportButton = buttons->addButton("&Export CSV...", QDialogButtonBox::ActionRole);
    exportButton->setObjectName("historyExport");
    // Disabled when the file gave no rows, since there is nothing to export.
    exportButton->setEnabled(!table_.rows.empty());
    connect(exportButton, &QPushButton::clicked, this, [this] { exportChosen(); });
    // The Close button's role is rejection, so it ends the dialog through reject().
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);

    // Connected last, so no filtering runs before the grid exists.
    connect(filter, &QLineEdit::textChanged, this,
            [this](const QString& text) { filterByDevice(text); });
}

void HistoryDialog::filterByDevice(const QString& text) {
    // Converted to UTF-8, the encoding the table's rows were read in.
    const std::string filter = text.toStdString();
    for (std::size_t r = 0; r < table_.rows.size(); ++r)
        grid_->setRowHidden(static_cast<int>(r), !HistoryRowMatches(table_.rows[r], filter));
}

bool HistoryDialog::exportTo(const QString& path) {
    std::vector<std::size_t> shown;
    // Indices are gathered in table order, so the export keeps the newest-first order whatever the
    // filter hid.
    for (std::size_t r = 0; r < table_.rows.size(); ++r)
        if (!grid_->isRowHidden(static_cast<int>(r))) shown.push_back(r);
    const std::string csv = HistoryCsv(table_, shown);
    // Written whole or not at all: a half-written export is never left under the name chosen.
    QSaveFile file(path);
    // A short write counts as failure just like a failed open or commit; an uncommitted QSaveFile
    // leaves any existing file under that name as it was.
    if (!file.open(QIODevice::WriteOnly) ||
        file.write(csv.data(), static_cast<qint64>(csv.size())) !=
            static_cast<qint64>(csv.size()) ||
        !file.commit()) {
        // Rebuilt from the table's status each time, so repeated exports replace the last message
        // instead of piling up.
        status_->setText(Text(table_.status) + "\nThe export to " + path +
                         " failed: " + file.errorString());
        return false;
    }
    // Singular only for one; e.g. "1 operation exported to" versus "3 operations exported to".
    status_->setText(Text(table_.status) + "\n" + QString::number(shown.size()) +
                     (shown.size() == 1 ? " operation" : " operations") + " exported to " + path +
                     ".");
    return true;
}

void HistoryDialog::exportChosen() {
    const QString path = QFileDialog::getSaveFileName(
        this, "Export History", "reflasher-history.csv", "Comma-separated values (*.csv)");
    // An empty path means the save dialog was cancelled, and nothing is written.
    if (!path.isEmpty()) exportTo(path);
}
