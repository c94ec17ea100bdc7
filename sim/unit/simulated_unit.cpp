/*
 * Simulates a unit's side of the bootloader protocol, fed one message at a time with a
 * caller-supplied millisecond tick. receiveMessage locks the unit and hands the message to take,
 * which decodes one frame. execute then reads the sequence number, applies the mode and fault
 * gates, and detects retransmissions. answerPayload runs the command against the erase and
 * programming state. sendAnswer builds the answer frame with the answer faults applied, and
 * queueEncoded parks it in a fixed ring until takeAnswer, takeDue or discardDue pops it once due.
 * Restarts are not timed by themselves: settle completes them lazily whenever an entry point
 * passes in a tick, and the restart hook is called only after the lock is released.
 */
#include "sim/unit/simulated_unit.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <utility>

#include "bootloader/session/boot_command.h"
#include "platform/clock.h"

namespace {

// Length that execute treats as no answer at all: nothing is sent and the command is not
// remembered as the last one.
constexpr std::size_t kNoAnswer = std::numeric_limits<std::size_t>::max();
// Status byte of a one-byte answer: 1 means the command was taken, 0 means it was refused.
constexpr std::uint8_t kStatusDone = 1;
constexpr std::uint8_t kStatusRefused = 0;
// The byte after the bootloader version that announces sequenced commands.
constexpr std::uint8_t kSequencedAnnouncement = 0x01;

// True unless TickAfter reports dueMs as lying after nowMs, so an answer or restart is due from
// its own tick on; every timing check goes through here so all compare ticks alike.
bool Due(std::uint32_t dueMs, std::uint32_t nowMs) {
    return !TickAfter(dueMs, nowMs);
}

// Runs down a counted fault: 0 stays off and kAlways never runs down, so a count of 2 affects two
// answers and then ends.
void UseOne(std::uint32_t& counter) {
    if (counter != 0 && counter != kAlways) --counter;
}

// Every status answer is the single byte written here, hence the fixed length 1.
std::size_t Status(std::uint8_t* out, std::uint8_t status) {
    out[0] = status;
    return 1;
}

// Splits a ProgramRecords payload into whole Intel HEX records in byte form (count, address
// high, address low, type, data, checksum, summing to 0). Returns the number of records, or 0
// when the payload is not one to eight whole, valid records.
std::size_t CountRecords(const std::uint8_t* payload, std::size_t length) {
    // An empty payload skips the loop and returns 0, so a ProgramRecords with no records is
    // refused.
    std::size_t offset = 0;
    std::size_t records = 0;
    while (offset < length) {
        // Fewer than 5 bytes cannot hold even a record with no data, so a trailing fragment
        // refuses the whole payload.
        if (length - offset < 5) return 0;
        // Data count plus count, two address bytes, type and checksum: a count of 0x10 makes a
        // 21-byte record.
        const std::size_t size = std::size_t{payload[offset]} + 5;
        if (size > length - offset) return 0;
        std::uint8_t sum = 0;
        for (std::size_t i = 0; i < size; ++i)
            sum = static_cast<std::uint8_t>(sum + payload[offset + i]);
        // The checksum byte is included in the sum, so a valid record sums to 0 modulo 256.
        if (sum != 0) return 0;
        // A ninth record refuses the whole payload rather than taking the first eight.
        if (++records > 8) return 0;
        offset += size;
    }
    return records;
}

// The commands a running application answers: the two queries and EnterBootload, in their
// plain forms only (the sequenced forms belong to the bootloader).
bool AnsweredByApplication(std::uint8_t command) {
    return command == ReadBootInfo || command == ReadApplicationVersion || command == EnterBootload;
}

}  // namespace

// Members initialize in declaration order, so config_ is moved in before mode_ and
// applicationVersion_ read it, and faults_ holds its defaults before random_ takes its seed.
SimulatedUnit::SimulatedUnit(UnitConfig config)
    : config_(std::move(config)),
      mode_(config_.startMode),
      applicationVersion_(config_.applicationVersion),
      random_(faults_.dropSeed),
      pending_{} {}

// Completes a pending restart once its tick is due. Clearing programming_ means an open
// programming does not survive the restart. With zero delay, the call made from beginRestart
// switches modes at once.
void SimulatedUnit::settle(std::uint32_t nowMs) {
    if (restartAtMs_ && Due(*restartAtMs_, nowMs)) {
        mode_ = restartInto_;
        restartAtMs_.reset();
        programming_ = false;
    }
}

void SimulatedUnit::setRestartHook(RestartHook hook) {
    std::lock_guard<std::mutex> lock(mutex_);
    restartHook_ = std::move(hook);
}

// Restarting mode makes execute ignore every frame until settle ends it. restartToTell_ has one
// slot, so only the latest restart from a command is reported to the hook.
void SimulatedUnit::beginRestart(UnitMode into, std::uint32_t awayMs, std::uint32_t nowMs) {
    restartInto_ = into;
    mode_ = UnitMode::Restarting;
    restartAtMs_ = nowMs + awayMs;
    restartToTell_.emplace(into, awayMs);
    settle(nowMs);
}

// The hook is copied and called after unlocking, so it can call back into the unit without
// blocking on the non-recursive mutex. The slot is reset under the lock, so each restart is told
// once.
void SimulatedUnit::receiveMessage(const std::uint8_t* data, std::size_t length,
                                   std::uint32_t nowMs) {
    std::unique_lock<std::mutex> lock(mutex_);
    take(data, length, nowMs);
    if (!restartToTell_) return;
    const auto [into, awayMs] = *restartToTell_;
    restartToTell_.reset();
    RestartHook hook = restartHook_;
    lock.unlock();
    if (hook) hook(into, awayMs);
}

// Settling first lets a restart that ended before this message arrived accept it.
void SimulatedUnit::take(const std::uint8_t* data, std::size_t length, std::uint32_t nowMs) {
    settle(nowMs);
    ++stats_.framesReceived;
    // One message carries one frame: decode each on its own.
    decoder_.rxLength = 0;
    // Clearing the decoder state keeps a partial frame from an earlier message from joining this
    // one.
    decoder_.escapePending = 0;
    decoder_.frameComplete = 0;
    decoder_.feedReceived(data, length);
    // At least a command byte plus two CRC bytes are needed.
    if (!decoder_.frameComplete || decoder_.rxLength < 3) {
        ++stats_.framesRejected;
        return;
    }
    // The two trailing CRC bytes are dropped; execute sees command, optional sequence and payload.
    execute(decoder_.rxFrame, decoder_.rxLength - 2u, nowMs);
}

void SimulatedUnit::execute(const std::uint8_t* frame, std::size_t length, std::uint32_t nowMs) {
    const std::uint8_t command = frame[0];
    const bool sequenced = IsSequenced(command);
    std::uint32_t sequence = 0;
    std::size_t header = 1;
    if (sequenced) {
        // A sequenced frame needs the command byte plus a four-byte big-endian sequence number.
        if (length < 5) {
            ++stats_.framesRejected;
            return;
        }
        sequence = (std::uint32_t{frame[1]} << 24) | (std::uint32_t{frame[2]} << 16) |
                   (std::uint32_t{frame[3]} << 8) | frame[4];
        header = 5;
    }
    if (config_.keepLog) {
        // Logged before any gate, so frames that go unanswered still appear. Adding 2 counts the
        // CRC back into the decoded length.
        log_.push_back({nowMs, command, sequence, static_cast<std::uint16_t>(length + 2)});
    }
    // Dropped without any count in stats_.
    if (mode_ == UnitMode::Restarting || faults_.silent || stoppedForGood_) return;
    // A running application answers its own few commands and ignores the bootloader's, as a
    // real unit does: no status 0, no answer at all.
    if (mode_ == UnitMode::Application && !AnsweredByApplication(command)) {
        ++stats_.ignoredByApplication;
        return;
    }
    // A bootloader that did not announce sequenced commands does not know them.
    if (sequenced && !config_.announcesSequenced) return;

    // Compares the whole decoded frame, sequence number included, with the last command actually
    // executed.
    const bool repeat =
        haveLast_ && length == lastFrameLength_ && std::memcmp(frame, lastFrame_, length) == 0;
    // A ReadBootInfo in either form restarts numbering. A sequenced ReadBootInfo must therefore
    // carry 1, e.g. after sequence 7 the next one reads expected 1.
    if (PlainCode(command) == ReadBootInfo) lastSequence_ = 0;
    if (sequenced) {
        // After 0xFFFFFFFF the expected number wraps to 1, skipping 0.
        const std::uint32_t expected = lastSequence_ + 1 == 0 ? 1 : lastSequence_ + 1;
        if (sequence != expected) {
            // The same number again is the updater retransmitting after a lost answer: answer
            // again without doing the command twice.
            if (repeat && sequence == lastSequence_) {
                ++stats_.retransmissions;
                sendAnswer(command, sequence, lastAnswer_, lastAnswerLength_, repeatDueMs(nowMs));
            } else {
                ++stats_.sequenceErrors;
                if (erased_ || programming_) ++stats_.interleavings;
            }
            return;
        }
        // The number is used up before the command runs, so a command refused with status 0 still
        // advances the sequence.
        lastSequence_ = sequence;
    } else if (repeat && command != ReadBootInfo && command != ReadApplicationVersion) {
        // Without sequence numbers the only sign of a retransmission is that the command is
        // the very one done last; doing it again would program a block twice or refuse a
        // second ProgramEnd. The two queries are always answered afresh.
        ++stats_.retransmissions;
        sendAnswer(command, 0, lastAnswer_, lastAnswerLength_, repeatDueMs(nowMs));
        return;
    }

    std::uint8_t answer[kFrameBufferBytes];
    std::uint32_t extraDelay = 0;
    const std::size_t answerLength = answerPayload(PlainCode(command), frame + header,
                                                   length - header, nowMs, answer, &extraDelay);
    if (answerLength == kNoAnswer) return;
    // Only executed commands become the reference for retransmissions; out-of-order and unanswered
    // frames leave it unchanged.
    lastFrameLength_ = static_cast<std::uint16_t>(length);
    std::memcpy(lastFrame_, frame, length);
    haveLast_ = true;
    lastAnswerLength_ = static_cast<std::uint16_t>(answerLength);
    std::memcpy(lastAnswer_, answer, answerLength);
    // The stored due time includes the erase duration, so repeatDueMs can hold a repeated answer
    // back until it.
    lastAnswerDueMs_ = nowMs + faults_.answerDelayMs + extraDelay;
    sendAnswer(command, sequence, answer, answerLength, lastAnswerDueMs_);
    // Checked after the answer is queued, so the answer to block n still goes out. Every later
    // ProgramRecords also stops the unit until an erase resets blocksTaken_.
    if (faults_.stopAfterBlock != kNoBlock && PlainCode(command) == ProgramRecords &&
        blocksTaken_ >= faults_.stopAfterBlock) {
        stoppedForGood_ = true;
    }
}

// With the first answer due at 1500 and answerDelayMs 0, a repeat at 1200 is due at 1500 and a
// repeat at 2000 is due at 2000.
std::uint32_t SimulatedUnit::repeatDueMs(std::uint32_t nowMs) const {
    // A unit still busy with the command (a long erase) answers its repetition only once the
    // command is done, not before.
    const std::uint32_t due = nowMs + faults_.answerDelayMs;
    return Due(lastAnswerDueMs_, due) ? due : lastAnswerDueMs_;
}

std::size_t SimulatedUnit::answerPayload(std::uint8_t code, const std::uint8_t* payload,
                                         std::size_t length, std::uint32_t nowMs, std::uint8_t* out,
                                         std::uint32_t* extraDelayMs) {
    // Only Application or Bootloader gets here; execute returns earlier while restarting.
    const bool inBootloader = mode_ == UnitMode::Bootloader;
    switch (code) {
        case ReadBootInfo: {
            std::size_t n = 0;
            // The application reports bootloader version 0.
            const std::uint16_t version = inBootloader ? config_.bootloaderVersion : 0;
            out[n++] = static_cast<std::uint8_t>(version >> 8);
            out[n++] = static_cast<std::uint8_t>(version);
            if (config_.announcesSequenced) out[n++] = kSequencedAnnouncement;
            // Room for the header, the sequence number and the CRC stays free.
            ++bootInfoAnswers_;
            // The count rises before the comparison: with laterModelAfter 2, answers 1 and 2 give
            // modelName and later ones give laterModelName. Retransmitted answers do not count.
            const std::string& model =
                config_.laterModelAfter != 0 && bootInfoAnswers_ > config_.laterModelAfter
                    ? config_.laterModelName
                    : config_.modelName;
            // The name is capped at half the frame buffer.
            const std::size_t name = std::min(model.size(), kFrameBufferBytes / 2);
            std::memcpy(out + n, model.data(), name);
            return n + name;
        }
        case ReadApplicationVersion:
            // The version is sent least significant byte first: 0x00010000 goes out as 00 00 01
            // 00.
            for (int i = 0; i < 4; ++i)
                out[i] = static_cast<std::uint8_t>(applicationVersion_ >> (8 * i));
            return 4;
        case EnterBootload:
            // In the bootloader, or with stayInApplication set, EnterBootload is answered as done
            // without a restart.
            if (!inBootloader && !faults_.stayInApplication) {
                ++stats_.enterBootloads;
                beginRestart(UnitMode::Bootloader, config_.enterBootloadDelayMs, nowMs);
            }
            return Status(out, kStatusDone);
        case RunApplication:
        case ExitBootload:
            // Counted even when no application exists and the bootloader stays.
            ++stats_.leaveBootloads;
            // Without an application to start the bootloader stays where it is.
            if (applicationVersion_ != kNoApplication)
                beginRestart(UnitMode::Application, config_.leaveBootloadDelayMs, nowMs);
            return Status(out, kStatusDone);
        default:
            break;
    }
    // Everything below is the bootloader's alone (the application never gets here).
    switch (code) {
        // A ProgramStart that has not been ended counts as an interleaving, even when the erase is
        // then refused.
        case EraseApplication:
            if (programming_) ++stats_.interleavings;
            if (faults_.refuseErase) return Status(out, kStatusRefused);
            ++stats_.erases;
            erased_ = true;
            programming_ = false;
            programmingComplete_ = false;
            blocksTaken_ = 0;
            recordBytes_.clear();
            recordEnds_.clear();
            // With no application, RunApplication and ExitBootload stay in the bootloader until a
            // ProgramEnd sets a version.
            applicationVersion_ = kNoApplication;
            *extraDelayMs = config_.eraseDurationMs;
            return Status(out, kStatusDone);
        case ProgramStart:
            // A second ProgramStart is counted but still accepted, keeping the records taken so
            // far.
            if (programming_) ++stats_.interleavings;
            if (!erased_) return Status(out, kStatusRefused);
            programming_ = true;
            return Status(out, kStatusDone);
        case ProgramRecords:
            return Status(out, programRecords(payload, length));
        case ProgramEnd:
            if (faults_.refuseProgramEnd || !programming_) return Status(out, kStatusRefused);
            programming_ = false;
            // Clearing erased_ makes the next ProgramStart wait for another erase.
            erased_ = false;
            programmingComplete_ = true;
            applicationVersion_ = config_.programmedVersion;
            return Status(out, kStatusDone);
        case FactoryDefaults:
            if (faults_.refuseFactoryDefaults) return Status(out, kStatusRefused);
            ++stats_.factoryDefaults;
            return Status(out, kStatusDone);
        default:
            // Codes this model does not implement, and codes that are no commands.
            return Status(out, kStatusRefused);
    }
}

// Refused with status 0 unless a ProgramStart is open.
std::uint8_t SimulatedUnit::programRecords(const std::uint8_t* payload, std::size_t length) {
    if (!programming_) return kStatusRefused;
    // Compares against the number this block would get: refuseBlock 3 refuses the third block. A
    // refused block does not advance blocksTaken_, so every retry is refused again.
    if (faults_.refuseBlock != kNoBlock && blocksTaken_ + 1 == faults_.refuseBlock)
        return kStatusRefused;
    const std::size_t records = CountRecords(payload, length);
    if (records == 0) return kStatusRefused;
    std::size_t offset = 0;
    // Sizes are read again without checks because CountRecords already validated every record.
    for (std::size_t r = 0; r < records; ++r) {
        const std::size_t size = std::size_t{payload[offset]} + 5;
        recordBytes_.insert(recordBytes_.end(), payload + offset, payload + offset + size);
        // recordEnds_ holds cumulative end offsets into recordBytes_; programmedRecords splits
        // recordBytes_ at these offsets.
        recordEnds_.push_back(static_cast<std::uint32_t>(recordBytes_.size()));
        offset += size;
    }
    ++blocksTaken_;
    ++stats_.blocksAccepted;
    return kStatusDone;
}

bool SimulatedUnit::dropThisAnswer() {
    // Counts every answer attempt, dropped ones included: dropEveryNth 3 drops the 3rd, 6th and so
    // on.
    ++answersSent_;
    if (faults_.dropEveryNth != 0 && answersSent_ % faults_.dropEveryNth == 0) return true;
    if (faults_.dropFraction > 0.0) {
        // A random number is drawn only while dropFraction is positive, so the generator's
        // sequence advances only then.
        std::uniform_real_distribution<double> uniform(0.0, 1.0);
        if (uniform(random_) < faults_.dropFraction) return true;
    }
    return false;
}

void SimulatedUnit::sendAnswer(std::uint8_t command, std::uint32_t sequence,
                               const std::uint8_t* payload, std::size_t length,
                               std::uint32_t dueMs) {
    if (dropThisAnswer()) {
        ++stats_.answersDropped;
        return;
    }
    std::uint8_t frame[kFrameBufferBytes];
    std::size_t n = 0;
    // The fault flips between the plain and sequenced forms. The layout below still follows the
    // real command, so the frame keeps its own length.
    std::uint8_t echoed = command;
    if (faults_.wrongCommandAnswers != 0) {
        // The other form of the same code: close enough to fool a careless matcher.
        echoed = static_cast<std::uint8_t>(command ^ kSequencedFlag);
        UseOne(faults_.wrongCommandAnswers);
    }
    frame[n++] = echoed;
    if (IsSequenced(command)) {
        if (faults_.wrongSequenceAnswers != 0) {
            // Applies, and runs down its counter, only on sequenced answers.
            ++sequence;
            UseOne(faults_.wrongSequenceAnswers);
        }
        frame[n++] = static_cast<std::uint8_t>(sequence >> 24);
        frame[n++] = static_cast<std::uint8_t>(sequence >> 16);
        frame[n++] = static_cast<std::uint8_t>(sequence >> 8);
        frame[n++] = static_cast<std::uint8_t>(sequence);
    }
    // Leaves room for the two CRC bytes.
    length = std::min(length, sizeof frame - n - 2);
    std::memcpy(frame + n, payload, length);
    n += length;
    std::uint16_t crc = FrameCrc(frame, n);
    if (faults_.corruptCrcAnswers != 0) {
        // XOR with a nonzero constant always yields a CRC different from the correct one.
        crc ^= 0x5A5A;
        UseOne(faults_.corruptCrcAnswers);
    }
    // The CRC goes out low byte first.
    frame[n++] = static_cast<std::uint8_t>(crc);
    frame[n++] = static_cast<std::uint8_t>(crc >> 8);
    queueEncoded(frame, n, dueMs);
    // Both copies share one due time and each takes its own queue slot.
    if (faults_.duplicateAnswers) queueEncoded(frame, n, dueMs);
}

void SimulatedUnit::queueEncoded(const std::uint8_t* unescaped, std::size_t length,
                                 std::uint32_t dueMs) {
    // When the ring is full, the newest answer is dropped and queued answers are kept.
    if (pendingCount_ == kPendingAnswers) {
        ++stats_.answersDropped;
        return;
    }
    Pending& slot = pending_[(pendingHead_ + pendingCount_) % kPendingAnswers];
    const std::size_t encoded = EncodeFrame(unescaped, length, slot.bytes, sizeof slot.bytes);
    // A zero length from EncodeFrame counts the answer as dropped.
    if (encoded == 0) {
        ++stats_.answersDropped;
        return;
    }
    slot.length = static_cast<std::uint16_t>(encoded);
    slot.dueMs = dueMs;
    ++pendingCount_;
    ++stats_.answersQueued;
}

std::size_t SimulatedUnit::popDue(std::uint32_t nowMs, std::uint8_t* out, std::size_t capacity) {
    // Answers leave in the order they were made: a later answer never overtakes an earlier
    // one that is still on its way.
    if (pendingCount_ == 0) return 0;
    Pending& head = pending_[pendingHead_];
    // Only the head is checked, so a later answer cannot leave before it.
    if (!Due(head.dueMs, nowMs)) return 0;
    // Bytes beyond capacity are lost; the answer is still removed.
    const std::size_t n = std::min<std::size_t>(head.length, capacity);
    std::memcpy(out, head.bytes, n);
    pendingHead_ = (pendingHead_ + 1) % kPendingAnswers;
    --pendingCount_;
    return n;
}

std::size_t SimulatedUnit::takeAnswer(std::uint32_t nowMs, std::uint8_t* out,
                                      std::size_t capacity) {
    std::lock_guard<std::mutex> lock(mutex_);
    settle(nowMs);
    return popDue(nowMs, out, capacity);
}

std::vector<std::vector<std::uint8_t>> SimulatedUnit::takeDue(std::uint32_t nowMs) {
    std::lock_guard<std::mutex> lock(mutex_);
    settle(nowMs);
    std::vector<std::vector<std::uint8_t>> answers;
    std::uint8_t buffer[kFrameBufferBytes];
    // Stops when the queue is empty or its head is not due; queued lengths are never 0.
    while (const std::size_t n = popDue(nowMs, buffer, sizeof buffer)) {
        answers.emplace_back(buffer, buffer + n);
    }
    return answers;
}

std::vector<std::vector<std::uint8_t>> SimulatedUnit::handleFrame(const std::uint8_t* data,
                                                                  std::size_t length,
                                                                  std::uint32_t nowMs) {
    receiveMessage(data, length, nowMs);
    return takeDue(nowMs);
}

std::optional<std::uint32_t> SimulatedUnit::nextDueMs() const {
    std::lock_guard<std::mutex> lock(mutex_);
    // Reads the queue without settling, so a pending restart is not applied here.
    if (pendingCount_ == 0) return std::nullopt;
    return pending_[pendingHead_].dueMs;
}

void SimulatedUnit::discardDue(std::uint32_t nowMs) {
    std::lock_guard<std::mutex> lock(mutex_);
    std::uint8_t sink[1];
    while (pendingCount_ != 0 && Due(pending_[pendingHead_].dueMs, nowMs)) popDue(nowMs, sink, 0);
}

UnitMode SimulatedUnit::mode(std::uint32_t nowMs) {
    std::lock_guard<std::mutex> lock(mutex_);
    // A restart that is over by nowMs is applied before the mode is reported.
    settle(nowMs);
    return mode_;
}

std::uint32_t SimulatedUnit::applicationVersion() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return applicationVersion_;
}

std::vector<std::vector<std::uint8_t>> SimulatedUnit::programmedRecords() const {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<std::vector<std::uint8_t>> records;
    records.reserve(recordEnds_.size());
    std::uint32_t begin = 0;
    for (const std::uint32_t end : recordEnds_) {
        records.emplace_back(recordBytes_.begin() + begin, recordBytes_.begin() + end);
        begin = end;
    }
    return records;
}

std::string SimulatedUnit::programmedImageHex() const {
    static const char kDigits[] = "0123456789ABCDEF";
    std::string out;
    // Not locked itself: programmedRecords takes the lock, and a second lock on the mutex would
    // block.
    for (const auto& record : programmedRecords()) {
        out += ':';
        for (const std::uint8_t byte : record) {
            out += kDigits[byte >> 4];
            out += kDigits[byte & 15];
        }
        out += "\r\n";
    }
    return out;
}

std::size_t SimulatedUnit::programmedRecordCount() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return recordEnds_.size();
}

bool SimulatedUnit::programmingComplete() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return programmingComplete_;
}

void SimulatedUnit::configure(const UnitConfig& config) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Takes effect from the next command: startMode and applicationVersion are read only by the
    // constructor, so changing them here does not change mode_ or applicationVersion_.
    config_ = config;
}

UnitConfig SimulatedUnit::config() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return config_;
}

void SimulatedUnit::setFaults(const UnitFaults& faults) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Reseeds only when the seed or fraction changes, so setting the same faults again keeps the
    // random sequence running.
    if (faults.dropSeed != faults_.dropSeed || faults.dropFraction != faults_.dropFraction) {
        random_.seed(faults.dropSeed);
    }
    faults_ = faults;
    // Lifting the stop fault lets a stopped unit answer again.
    if (faults_.stopAfterBlock == kNoBlock) stoppedForGood_ = false;
}

UnitFaults SimulatedUnit::faults() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return faults_;
}

SimulatedUnit::Stats SimulatedUnit::stats() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return stats_;
}

std::vector<SimulatedUnit::FrameEvent> SimulatedUnit::log() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return log_;
}

// Only reserves capacity in recordEnds_ and recordBytes_; it records nothing.
void SimulatedUnit::reserveRecords(std::size_t records, std::size_t bytes) {
    std::lock_guard<std::mutex> lock(mutex_);
    recordEnds_.reserve(records);
    recordBytes_.reserve(bytes);
}
