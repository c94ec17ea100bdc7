// Cost of the command exchange: framing a ProgramRecords command of eight 16-byte records and
// decoding it, one exchange through the session, and a whole image through the in-process
// pair, each with the heap allocations it makes.
#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>

#include "alloc_counter.h"
#include "bootloader/sequence/block_packing.h"
#include "bootloader/session/bootloader_session.h"
#include "package/build_package.h"
#include "sim/unit/in_process_transport.h"
#include "sim/unit/simulated_unit.h"

namespace {

// A zero allocation count means something only if the counter sees allocations at all.
bool CounterWorks() {
    const long before = AllocationCount();
    // DoNotOptimize keeps the pointer observable, so the one allocation from make_unique cannot be
    // dropped. Without it a working counter could see no change and the benchmarks would skip as
    // if the counter were inactive.
    auto probe = std::make_unique<int>(1);
    benchmark::DoNotOptimize(probe.get());
    return AllocationCount() > before;
}

// Eight records of 16 data bytes from the image, packed as one command would carry them.
std::size_t FirstBlock(std::uint8_t* block, std::size_t capacity) {
    LoadBuildPackage();
    // Readout restarts at the first record, so every caller gets the same block whatever an
    // earlier benchmark already read from the image.
    ApplicationImage.ResetReadout();
    std::size_t length = 0;
    std::uint8_t record[CHexManager::kMaxRecordBytes];
    // Stops once eight 21-byte records are packed (8 * 21 = 168 bytes). If the image runs out
    // first, the block is shorter.
    while (length < 8 * 21) {
        const std::uint16_t n = ApplicationImage.NextRecord(record, sizeof record);
        if (n == 0) break;
        // A record of another length is skipped, not cut. So is one that would overrun `capacity`.
        // Reading then goes on to the next record rather than stopping.
        if (n != 21 || length + n > capacity) continue;  // 16 data bytes only
        std::memcpy(block + length, record, n);
        length += n;
    }
    return length;
}

void BM_EncodeDecodeProgramRecords(benchmark::State& state) {
    if (!CounterWorks()) state.SkipWithError("allocation counter inactive");
    std::uint8_t block[2048];
    const std::size_t length = FirstBlock(block, sizeof block);
    std::uint8_t unescaped[2048];
    std::uint8_t encoded[2048];
    FrameDecoder decoder;
    long allocations = 0;
    for (auto _ : state) {
        const long before = AllocationCount();
        std::size_t n = 0;
        // Unescaped frame built by hand: the sequenced command code, then four bytes (zeros with
        // the last set to 7), then the packed records, then the CRC over all of that, low byte
        // first. With a full block that is 1 + 4 + 168 + 2 = 175 bytes before encoding.
        unescaped[n++] = Sequenced(ProgramRecords);
        std::memset(unescaped + n, 0, 4);
        unescaped[n + 3] = 7;
        n += 4;
        std::memcpy(unescaped + n, block, length);
        n += length;
        const std::uint16_t crc = FrameCrc(unescaped, n);
        unescaped[n++] = static_cast<std::uint8_t>(crc);
        unescaped[n++] = static_cast<std::uint8_t>(crc >> 8);
        const std::size_t frame = EncodeFrame(unescaped, n, encoded, sizeof encoded);
        // Cleared each pass so a flag left over from the previous iteration cannot hide a frame
        // that failed to decode.
        decoder.frameComplete = 0;
        decoder.feedReceived(encoded, frame);
        if (!decoder.frameComplete) state.SkipWithError("frame did not decode");
        benchmark::DoNotOptimize(decoder.rxLength);
        // Only allocations made between `before` and here are counted: building, encoding and
        // decoding one frame.
        allocations += AllocationCount() - before;
    }
    state.counters["payload_bytes"] = static_cast<double>(length);
    state.counters["allocs_per_cmd"] =
        static_cast<double>(allocations) / static_cast<double>(state.iterations());
    // Throughput counts record bytes only, not the command code, header, CRC or escaping.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                            static_cast<std::int64_t>(length));
}
BENCHMARK(BM_EncodeDecodeProgramRecords);

// A transport that answers every command at once with a canned sequenced status answer
// echoing its sequence number: the session's own cost per exchange.
class EchoTransport final : public Transport {
  public:
    int open(std::uint32_t) override { return 1; }
    int isOpen() override { return 1; }
    // Decodes the command and copies its first five unescaped bytes (the code and the four header
    // bytes). It appends a status byte of 1 and the CRC, and keeps the encoded answer for the next
    // receive.
    int send(const std::uint8_t* data, int length, std::uint32_t) override {
        FrameDecoder decoder;
        decoder.feedReceived(data, static_cast<std::size_t>(length));
        std::uint8_t answer[8];
        std::memcpy(answer, decoder.rxFrame, 5);
        answer[5] = 1;
        const std::uint16_t crc = FrameCrc(answer, 6);
        answer[6] = static_cast<std::uint8_t>(crc);
        answer[7] = static_cast<std::uint8_t>(crc >> 8);
        pending_ = EncodeFrame(answer, sizeof answer, reply_, sizeof reply_);
        return 1;
    }
    // Hands back the stored answer once and clears it, so a receive with no send before it returns
    // 0 bytes.
    int receive(std::uint8_t* buffer, int, std::uint32_t) override {
        const std::size_t n = pending_;
        std::memcpy(buffer, reply_, n);
        pending_ = 0;
        return static_cast<int>(n);
    }
    std::u16string kindName() override { return u"ECHO"; }

  private:
    std::uint8_t reply_[32];
    std::size_t pending_ = 0;
};

// The transport answers inside send, so each exchange costs only the session's own framing,
// decoding and checking, with no waiting.
void BM_SessionExchangeProgramRecords(benchmark::State& state) {
    if (!CounterWorks()) state.SkipWithError("allocation counter inactive");
    std::uint8_t block[2048];
    const int length = static_cast<int>(FirstBlock(block, sizeof block));
    BootloaderSession session;
    session.attachTransport(std::make_unique<EchoTransport>());
    long allocations = 0;
    for (auto _ : state) {
        const long before = AllocationCount();
        if (!session.exchange(Sequenced(ProgramRecords), block, length, 5, 1000)) {
            state.SkipWithError("exchange failed");
        }
        allocations += AllocationCount() - before;
    }
    state.counters["allocs_per_cmd"] =
        static_cast<double>(allocations) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_SessionExchangeProgramRecords);

// Erase, start, every record eight per command, end: through the session, the in-process
// transport and the simulated unit, on the real clock, with no added delay.
void BM_ProgramWholeImage(benchmark::State& state) {
    if (!CounterWorks()) state.SkipWithError("allocation counter inactive");
    const bool sequenced = state.range(0) != 0;
    LoadBuildPackage();
    UnitConfig config;
    config.keepLog = false;
    SimulatedUnit unit(config);
    // Sizes the unit's record storage before the timed loop.
    unit.reserveRecords(ApplicationImage.RecordCount, 256 * 1024);
    InProcessLink link(unit, SystemClock());
    BootloaderSession session;
    session.attachTransport(MakeInProcessTransport(link));
    session.open();
    const auto code = [sequenced](std::uint8_t c) { return sequenced ? Sequenced(c) : c; };
    const NextRecordFn nextRecord = [](std::uint8_t* out, std::size_t space) {
        return ApplicationImage.NextRecord(out, space);
    };
    std::uint8_t block[kBlockBytes];
    long allocations = 0;
    long commands = 0;
    for (auto _ : state) {
        const long before = AllocationCount();
        // ReadBootInfo is never sequenced, and the erase gets the longer 10000 limit. `&&` stops
        // at the first failed exchange, yet three commands are counted either way.
        bool ok = session.exchange(ReadBootInfo, nullptr, 0, 5, 1000) &&
                  session.exchange(code(EraseApplication), nullptr, 0, 5, 10000) &&
                  session.exchange(code(ProgramStart), nullptr, 0, 5, 1000);
        commands += 3;
        // Rewound each iteration so every pass programs the whole image from its first record.
        ApplicationImage.ResetReadout();
        while (ok) {
            const std::size_t length = FillBlock(nextRecord, block);
            if (length == 0) break;
            // An exchange counts as accepted only if the answer's second byte is 1. Anything else
            // ends the record loop and fails the iteration.
            ok = session.exchange(code(ProgramRecords), block, static_cast<int>(length), 5, 1000) &&
                 session.response()[1] == 1;
            ++commands;
        }
        ok = ok && session.exchange(code(ProgramEnd), nullptr, 0, 5, 1000);
        ++commands;
        allocations += AllocationCount() - before;
        if (!ok || unit.programmedRecordCount() != ApplicationImage.RecordCount) {
            state.SkipWithError("programming failed");
        }
    }
    state.counters["commands"] =
        static_cast<double>(commands) / static_cast<double>(state.iterations());
    // Divided by every command counted, including ReadBootInfo, erase, start and end, not only
    // ProgramRecords.
    state.counters["allocs_per_cmd"] =
        static_cast<double>(allocations) / static_cast<double>(commands);
    state.counters["records"] = static_cast<double>(ApplicationImage.RecordCount);
}
// Runs twice: sequenced=0 sends the plain command codes and sequenced=1 wraps each through
// Sequenced.
BENCHMARK(BM_ProgramWholeImage)
    ->Arg(0)
    ->Arg(1)
    ->ArgName("sequenced")
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
