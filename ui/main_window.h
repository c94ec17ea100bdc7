#pragma once

#include <QMainWindow>
#include <memory>
#include <string>
#include <vector>

#include "app/main_window_logic.h"
#include "app/service_watch.h"
#include "dante/manager/network_list.h"
#include "messages/window_registry.h"
#include "ui/dialog_runner.h"
#include "ui/operation_records.h"

class QComboBox;
class QLabel;
class QLineEdit;
class QProgressBar;

// The updater's main window. The widgets carry their control ids as object names; every
// decision is made by MainWindowLogic, which this class feeds with the widgets' events and the
// workers' window messages.
class MainWindow : public QMainWindow, public MainWindowView {
    Q_OBJECT
  public:
    MainWindow(Prompts& prompts, UnitOperations& operations, MainWindowHooks hooks,
               OptionFlags flags, DialogRunner runner = RunModal, QWidget* parent = nullptr);
    ~MainWindow() override;

    WindowHandle handle() const { return handle_; }
    MainWindowLogic& logic() { return logic_; }
    // Runs a modal dialog of this window the way the window runs its own.
    int runDialog(QDialog& dialog) { return runner_(dialog); }

    // The "Network:" list shows these entries (already in their order) with `selected`
    // current (-1: none).
    void showNetworks(const std::vector<std::u16string>& texts, int selected, bool enabled);
    // Applies an update of the manager's network list and shows the result.
    void applyNetworkUpdate(const NetworkListUpdate& update);
    const NetworkListModel& networks() const { return networks_; }

    // The status line watches the local services: `probe` looks at the local ConMon service
    // (bounded; it runs off the window's thread). Looks once at once, then after every report
    // that may mean "no unit".
    void watchServices(ServiceWatch::Probe probe);
    // Whether the manager service answered at start-up; a filled network list says it does.
    void setManagerAnswers(bool answers);

    // MainWindowView
    void enableControl(int id, bool enable) override;
    void enableMenuItem(int id, bool enable) override;
    int itemCount(int id) override;
    std::u16string controlText(int id) override;
    void setControlText(int id, std::u16string_view text) override;
    bool isChecked(int id) override;
    void setChecked(int id, bool checked) override;
    void setProgressRange(std::int32_t low, std::int32_t high) override;
    std::int32_t progressPosition() override;
    void setProgressPosition(std::int32_t position) override;
    void setBusyCursor(bool busy) override;
    void clearDomains() override;
    int addDomain(std::u16string_view name, unsigned number) override;
    void selectDomainEntry(int index) override;
    void showAbout() override;
    void showHelpPages(const PropertiesContainer& container, std::u16string baseKey) override;
    void showVersionInformation() override;
    void showClosingNotice() override;
    void destroySoon() override;
    void runLater(std::uint32_t ms, std::function<void()> task) override;

  signals:
    // The window was closed for good: the program's message loop is to end.
    void windowDestroyed();

  protected:
    void closeEvent(QCloseEvent* event) override;

  private:
    // Fills in the Discover dialog as "&Discover..."'s dialog unless the hooks bring their own.
    MainWindowHooks withDiscover(MainWindowHooks hooks, Prompts& prompts,
                                 UnitOperations& operations);
    void buildControls();
    void buildMenus();
    QWidget* control(int id) const;
    // A button's command, or a menu item's that does what a button does (`pressed`), with
    // what the window records of it.
    void runCommand(int pressed, int id);
    void destroyWindow();
    void showServiceStatus();
    // File > Site... and "Site...": the site window for the network chosen here.
    void openSite();

    MainWindowLogic logic_;
    DialogRunner runner_;
    WindowHandle handle_ = 0;
    bool busyCursor_ = false;
    bool destroying_ = false;
    bool destroyed_ = false;
    // Set while the program fills the network list, so that only the user's choices count.
    bool fillingNetworks_ = false;
    NetworkListModel networks_;
    // The operations this window runs, for the user's history and the desktop's notices.
    OperationRecords records_;
    QLineEdit* deviceName_ = nullptr;
    QComboBox* network_ = nullptr;
    QComboBox* domain_ = nullptr;
    QProgressBar* progress_ = nullptr;
    QLabel* statusLine_ = nullptr;
    QLabel* closingNotice_ = nullptr;
    // Last, so that it ends (and stops calling back) before the widgets go.
    std::unique_ptr<ServiceWatch> watch_;
};
