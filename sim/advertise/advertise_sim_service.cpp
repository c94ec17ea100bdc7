// Units that announce themselves: every --unit of the simulator (and any extra ones) is
// announced through the system's multicast DNS service as a Dante conmon device.
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <thread>

#include "sim/advertise/avahi_publisher.h"
#include "sim/app/sim_service.h"

namespace {

// strtoull runs with base 0, so decimal, 0x hex and leading-0 octal are accepted. An empty text,
// any trailing character or a value above max is refused and leaves out untouched.
bool ParseNumber(const std::string& text, std::uint64_t max, std::uint64_t& out) {
    if (text.empty()) return false;
    char* end = nullptr;
    const unsigned long long value = std::strtoull(text.c_str(), &end, 0);
    if (*end != 0 || value > max) return false;
    out = value;
    return true;
}

class AdvertiseSimService : public SimService {
  public:
    // Each option pairs a flag with a handler that reads its text and may set error. The handlers
    // only record settings, which start reads later.
    SimOptionGroup options() override {
        SimOptionGroup group;
        const auto add = [&group](const char* flag, const char* value, const char* help,
                                  std::function<void(const std::string&, std::string&)> take) {
            group.options.push_back({flag, value, help, std::move(take)});
        };
        // A number up to `max`, handed to `set`.
        const auto number = [](const char* flag, std::uint64_t max,
                               std::function<void(std::uint64_t)> set) {
            // The returned handler captures flag, max and set by value, so it outlives this call.
            // On a bad number it sets error and does not call set.
            return [flag, max, set](const std::string& text, std::string& error) {
                std::uint64_t n = 0;
                if (!ParseNumber(text, max, n))
                    error = std::string(flag) + " needs a number up to " + std::to_string(max);
                else
                    set(n);
            };
        };
        // The units belong to the ConMon service, which says what --unit takes; their names
        // are noted here for the announcements.
        add("--unit", "NAME:MODE", "", [this](const std::string& text, std::string&) {
            // Only the name before the first ':' is kept: "A:x" gives "A", and a text without ':'
            // is kept whole.
            units_.push_back(text.substr(0, text.find(':')));
        });
        add("--advertise", "", "announce every unit through avahi-daemon (multicast\nDNS)",
            [this](const std::string&, std::string&) { enabled_ = true; });
        // Each --advertise-maker also sets the subtype, so whichever of it and --advertise-subtype
        // is handled last decides the subtype.
        add("--advertise-maker", "TEXT", "maker in the TXT record and subtype (default VornaE)",
            [this](const std::string& text, std::string&) { txt_.maker = subtype_ = text; });
        add("--advertise-subtype", "TEXT", "subtype label, or none (default: the maker)",
            [this](const std::string& text, std::string&) {
                // "none" leaves the subtype empty, which addRecords takes as no subtype PTR.
                subtype_ = text == "none" ? std::string() : text;
            });
        // With UINT64_MAX as the limit, every number that parses passes.
        add("--advertise-model", "N", "model number in the TXT record (default 8)",
            number("--advertise-model", UINT64_MAX, [this](std::uint64_t n) { txt_.model = n; }));
        // The limit of 65535 keeps the cast to 16 bits lossless.
        add("--advertise-port", "N", "announced conmon port (default 8800; 0 allowed)",
            number("--advertise-port", 65535,
                   [this](std::uint64_t n) { port_ = static_cast<std::uint16_t>(n); }));
        add("--advertise-no-txt", "", "announce no TXT entries",
            [this](const std::string&, std::string&) { noTxt_ = true; });
        add("--advertise-txt", "ENTRY",
            "announce this TXT entry instead of the unit's own\nrecord (repeatable, in record "
            "order)",
            [this](const std::string& text, std::string&) { ownTxt_.push_back(text); });
        add("--advertise-reannounce-ms", "N", "withdraw after N ms, announce again N ms later",
            number("--advertise-reannounce-ms", 3600000,
                   [this](std::uint64_t n) { reannounceMs_ = static_cast<std::uint32_t>(n); }));
        add("--advertise-extra", "N", "N more units of other models",
            number("--advertise-extra", 1000,
                   [this](std::uint64_t n) { extra_ = static_cast<std::uint32_t>(n); }));
        add("--advertise-restart-ms", "N",
            "how long a restart (SIGHUP, or a unit's own) keeps\nunits away at least (default "
            "2000)",
            number("--advertise-restart-ms", 3600000,
                   [this](std::uint64_t n) { restartMs_ = static_cast<std::uint32_t>(n); }));
        return group;
    }

    bool start(std::string& error) override {
        // Without --advertise the service starts nothing and reports success, and restart and
        // unitRestarted then do nothing either.
        if (!enabled_) return true;
        // The publisher must be running first, because publish does nothing while it is stopped.
        if (!publisher_.start(error)) {
            error = "cannot announce units: " + error;
            return false;
        }
        // Units get indexes from 1 in their --unit order and share one model; extra units follow
        // with models from 100. With two units and three extras: indexes 1 and 2, then
        // Extra-Unit-1 to Extra-Unit-3 with models 100 to 102 and indexes 3 to 5.
        for (std::size_t i = 0; i < units_.size(); ++i)
            adverts_.push_back(advert(units_[i], txt_.model, static_cast<std::uint8_t>(i + 1)));
        for (std::uint32_t i = 0; i < extra_; ++i)
            adverts_.push_back(advert("Extra-Unit-" + std::to_string(i + 1), 100 + i,
                                      static_cast<std::uint8_t>(units_.size() + i + 1)));
        for (const UnitAdvert& unit : adverts_) publisher_.publish(unit);
        std::printf("reflasher-sim: announcing %zu unit(s) through avahi-daemon\n",
                    adverts_.size());
        std::fflush(stdout);
        // start fills adverts_ before this thread begins, and the thread reads it without the
        // mutex.
        if (reannounceMs_ > 0) timer_ = std::thread([this] { reannounceLater(); });
        return true;
    }

    void stop() override {
        {
            std::lock_guard<std::mutex> guard(mutex_);
            // stopping_ is set under the mutex, so the timer cannot check it and start waiting
            // between the set and the notify.
            stopping_ = true;
        }
        wake_.notify_all();
        // The timer is joined before the publisher stops, so no reannounce call can run against a
        // publisher that is being torn down.
        if (timer_.joinable()) timer_.join();
        publisher_.stop();
    }

    void restart() override {
        if (!enabled_) return;
        // Each unit is withdrawn now and announced again after restartMs_.
        for (const UnitAdvert& unit : adverts_)
            publisher_.reannounceAfter(unit.instance, restartMs_);
    }

    void unitRestarted(const std::string& name, UnitMode into, std::uint32_t awayMs) override {
        if (!enabled_) return;
        // The unit's services go with its restart and come back with it. Away at least as
        // long as a restart of the simulator keeps units away: a name announced again within
        // a second of its goodbye would never be seen to go by those who browse for it.
        const std::uint32_t away = std::max(awayMs, restartMs_);
        // Example: awayMs 500 with the default 2000 keeps the unit away for 2000 ms, while awayMs
        // 5000 keeps it away for 5000 ms.
        publisher_.reannounceAfter(name, away);
        std::printf("reflasher-sim: unit %s restarts into its %s, withdrawn for %u ms\n",
                    name.c_str(), into == UnitMode::Application ? "application" : "bootloader",
                    away);
        std::fflush(stdout);
    }

  private:
    // Each advert copies the shared TXT values and sets its own model and index. Own TXT entries
    // win over --advertise-no-txt, and with no-txt alone unit.txt stays unset, which TxtList turns
    // into no entries.
    UnitAdvert advert(const std::string& name, std::uint64_t model, std::uint8_t index) const {
        UnitAdvert unit;
        unit.instance = unit.host = name;
        unit.port = port_;
        unit.subtype = subtype_;
        ConmonTxtValues values = txt_;
        values.model = model;
        values.deviceIndex = index;
        if (!ownTxt_.empty())
            unit.txt = ownTxt_;
        else if (!noTxt_)
            unit.txt = ConmonTxtEntries(values);
        return unit;
    }

    // Runs once: it waits reannounceMs_ unless stopping_ turns true, then withdraws every unit and
    // brings each back after the same delay, so N gives N ms announced, then N ms away.
    void reannounceLater() {
        std::unique_lock<std::mutex> lock(mutex_);
        if (wake_.wait_for(lock, std::chrono::milliseconds(reannounceMs_),
                           [this] { return stopping_; }))
            return;
        // The lock is released before the publisher is called, since the publisher takes avahi's
        // poll lock.
        lock.unlock();
        for (const UnitAdvert& unit : adverts_)
            publisher_.reannounceAfter(unit.instance, reannounceMs_);
    }

    // Set by --advertise; while it is false, start, restart and unitRestarted do nothing.
    bool enabled_ = false;
    std::vector<std::string> units_;
    ConmonTxtValues txt_;
    std::string subtype_ = "VornaE";
    std::uint16_t port_ = 8800;
    bool noTxt_ = false;
    std::vector<std::string> ownTxt_;
    std::uint32_t reannounceMs_ = 0;
    std::uint32_t extra_ = 0;
    std::uint32_t restartMs_ = 2000;
    std::vector<UnitAdvert> adverts_;
    AvahiPublisher publisher_;
    std::thread timer_;
    std::mutex mutex_;
    std::condition_variable wake_;
    // Guarded by mutex_ and read by the timer's wait predicate.
    bool stopping_ = false;
};

}  // namespace

std::unique_ptr<SimService> MakeAdvertiseSimService() {
    return std::make_unique<AdvertiseSimService>();
}
