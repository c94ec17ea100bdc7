#pragma once

#include <QDialog>
#include <QFont>
#include <string>

#include "app/discover_logic.h"
#include "app/unit_operations.h"

class QLabel;
class QListWidget;
class QPushButton;

// The Discover dialog: the units of the build's model that a five-second browse finds, the
// chosen unit's versions, and OK to hand its name to the main window. Its decisions live in
// DiscoverLogic; this class holds the widgets (control ids as object names) and draws the list.
class DiscoverDialog : public QDialog, public DiscoverView {
    Q_OBJECT
  public:
    // `network` is the main window's chosen network as its list shows it.
    DiscoverDialog(Prompts& prompts, DiscoverServices services, const std::u16string& network,
                   QWidget* parent = nullptr);
    ~DiscoverDialog() override;

    WindowHandle handle() const { return handle_; }
    const DiscoverLogic& logic() const { return logic_; }

    // The list's two fonts: the normal one draws, the bold one sets the entries' height.
    const QFont& listFont() const { return normalFont_; }
    const QFont& boldListFont() const { return boldFont_; }

    // DiscoverView
    void enableControl(int id, bool enable) override;
    void setControlText(int id, std::u16string_view text) override;
    void appendUnit(int index, const UnitRecord& record) override;
    int selectedUnit() override;
    void endDialog(int result) override;
    WindowHandle newQueryWindow() override;

    void accept() override;
    void reject() override;
    void done(int result) override;

  private:
    void buildControls();

    DiscoverLogic logic_;
    WindowHandle handle_ = 0;
    WindowHandle queryHandle_ = 0;
    QFont normalFont_;
    QFont boldFont_;
    QListWidget* list_ = nullptr;
    QPushButton* ok_ = nullptr;
};

// The services of the program: the unit browser, the version-query queue and the main
// window's Device Name field through `chooseDevice`.
DiscoverServices ProgramDiscoverServices(
    UnitOperations& operations,
    std::function<std::unique_ptr<Transport>(std::u16string_view)> makeTransport,
    std::function<void(std::u16string_view)> chooseDevice);
