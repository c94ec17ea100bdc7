// Units that announce themselves: every --unit of the simulator (and any extra ones) is
// announced through the system's multicast DNS service as a Dante conmon device.
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "sim/advertise/avahi_publisher.h"
#include "sim/app/sim_service.h"

namespace {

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
    bool takeOption(const std::vector<std::string>& args, std::size_t& i,
                    std::string& error) override {
        const std::string& arg = args[i];
        // The units belong to the ConMon service; their names are noted here and the option is
        // left to it.
        if (arg == "--unit") {
            if (i + 1 < args.size()) units_.push_back(args[i + 1].substr(0, args[i + 1].find(':')));
            return false;
        }
        if (arg.rfind("--advertise", 0) != 0) return false;
        auto number = [&](std::uint64_t max, std::uint64_t& out) {
            if (i + 1 >= args.size() || !ParseNumber(args[i + 1], max, out))
                error = arg + " needs a number up to " + std::to_string(max);
            ++i;
        };
        std::uint64_t n = 0;
        if (arg == "--advertise") {
            enabled_ = true;
        } else if (arg == "--advertise-maker" && i + 1 < args.size()) {
            txt_.maker = subtype_ = args[++i];
        } else if (arg == "--advertise-subtype" && i + 1 < args.size()) {
            subtype_ = args[++i] == "none" ? std::string() : args[i];
        } else if (arg == "--advertise-model") {
            number(UINT64_MAX, txt_.model);
        } else if (arg == "--advertise-port") {
            number(65535, n);
            port_ = static_cast<std::uint16_t>(n);
        } else if (arg == "--advertise-no-txt") {
            noTxt_ = true;
        } else if (arg == "--advertise-txt" && i + 1 < args.size()) {
            ownTxt_.push_back(args[++i]);
        } else if (arg == "--advertise-reannounce-ms") {
            number(3600000, n);
            reannounceMs_ = static_cast<std::uint32_t>(n);
        } else if (arg == "--advertise-extra") {
            number(1000, n);
            extra_ = static_cast<std::uint32_t>(n);
        } else if (arg == "--advertise-restart-ms") {
            number(3600000, n);
            restartMs_ = static_cast<std::uint32_t>(n);
        } else {
            error = "unknown or incomplete option " + arg;
        }
        return true;
    }

    std::string usage() const override {
        return "  --advertise              announce every unit through avahi-daemon (multicast "
               "DNS)\n"
               "  --advertise-maker TEXT   maker in the TXT record and subtype (default VornaE)\n"
               "  --advertise-subtype TEXT subtype label, or none (default: the maker)\n"
               "  --advertise-model N      model number in the TXT record (default 8)\n"
               "  --advertise-port N       announced conmon port (default 8800; 0 allowed)\n"
               "  --advertise-no-txt       announce no TXT entries\n"
               "  --advertise-txt ENTRY    announce this TXT entry instead of the unit's own "
               "record\n"
               "                           (repeatable, in record order)\n"
               "  --advertise-reannounce-ms N  withdraw after N ms, announce again N ms later\n"
               "  --advertise-extra N      N more units of other models\n"
               "  --advertise-restart-ms N how long a restart (SIGHUP, or a unit's own) keeps "
               "units\n"
               "                           away at least (default 2000)\n";
    }

    bool start(std::string& error) override {
        if (!enabled_) return true;
        if (!publisher_.start(error)) {
            error = "cannot announce units: " + error;
            return false;
        }
        for (std::size_t i = 0; i < units_.size(); ++i)
            adverts_.push_back(advert(units_[i], txt_.model, static_cast<std::uint8_t>(i + 1)));
        for (std::uint32_t i = 0; i < extra_; ++i)
            adverts_.push_back(advert("Extra-Unit-" + std::to_string(i + 1), 100 + i,
                                      static_cast<std::uint8_t>(units_.size() + i + 1)));
        for (const UnitAdvert& unit : adverts_) publisher_.publish(unit);
        std::printf("reflasher-sim: announcing %zu unit(s) through avahi-daemon\n",
                    adverts_.size());
        std::fflush(stdout);
        if (reannounceMs_ > 0) timer_ = std::thread([this] { reannounceLater(); });
        return true;
    }

    void stop() override {
        {
            std::lock_guard<std::mutex> guard(mutex_);
            stopping_ = true;
        }
        wake_.notify_all();
        if (timer_.joinable()) timer_.join();
        publisher_.stop();
    }

    void restart() override {
        if (!enabled_) return;
        for (const UnitAdvert& unit : adverts_)
            publisher_.reannounceAfter(unit.instance, restartMs_);
    }

    void unitRestarted(const std::string& name, UnitMode into, std::uint32_t awayMs) override {
        if (!enabled_) return;
        // The unit's services go with its restart and come back with it. Away at least as
        // long as a restart of the simulator keeps units away: a name announced again within
        // a second of its goodbye would never be seen to go by those who browse for it.
        const std::uint32_t away = std::max(awayMs, restartMs_);
        publisher_.reannounceAfter(name, away);
        std::printf("reflasher-sim: unit %s restarts into its %s, withdrawn for %u ms\n",
                    name.c_str(), into == UnitMode::Application ? "application" : "bootloader",
                    away);
        std::fflush(stdout);
    }

  private:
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

    void reannounceLater() {
        std::unique_lock<std::mutex> lock(mutex_);
        if (wake_.wait_for(lock, std::chrono::milliseconds(reannounceMs_),
                           [this] { return stopping_; }))
            return;
        lock.unlock();
        for (const UnitAdvert& unit : adverts_)
            publisher_.reannounceAfter(unit.instance, reannounceMs_);
    }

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
    bool stopping_ = false;
};

}  // namespace

std::unique_ptr<SimService> MakeAdvertiseSimService() {
    return std::make_unique<AdvertiseSimService>();
}
