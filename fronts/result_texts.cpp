/*
 * Builds the texts users see for versions, failed update steps and units of another model, and the
 * names scripts read for failed steps. The step texts and names come from one table, looked up by
 * step.
 */
#include "fronts/result_texts.h"

#include "common/text_conversion.h"
#include "messages/string_table.h"

namespace {

// Adds digits from the lowest up; the do-while gives "0" for zero.
std::u16string Decimal(std::uint32_t value) {
    std::u16string digits;
    do {
        digits.insert(digits.begin(), static_cast<char16_t>(u'0' + value % 10));
        value /= 10;
    } while (value != 0);
    return digits;
}

// One row per step: its name for scripts and its texts for a refusal and for a silence.
struct StepRow {
    UpdateStep step;
    const char* name;
    int refused;
    int unanswered;
};

// The first three rows give the same text for a refusal and a silence; the other rows give
// different texts.
constexpr StepRow kSteps[] = {
    {UpdateStep::NotInBootloader, "bootload-mode", ids::kNotInBootloader, ids::kNotInBootloader},
    {UpdateStep::NoImageData, "image-data", ids::kNoImageData, ids::kNoImageData},
    {UpdateStep::BlockTooLarge, "image-block", ids::kBlockTooLarge, ids::kBlockTooLarge},
    {UpdateStep::Erase, "erase", ids::kEraseRefused, ids::kEraseUnanswered},
    {UpdateStep::ProgramStart, "program-start", ids::kStartRefused, ids::kStartUnanswered},
    {UpdateStep::Records, "records", ids::kRecordsRefused, ids::kRecordsUnanswered},
    {UpdateStep::ProgramEnd, "program-end", ids::kEndRefused, ids::kEndUnanswered},
    {UpdateStep::FactoryDefaults, "factory-defaults", ids::kDefaultsRefused,
     ids::kDefaultsUnanswered},
};

// A step with no row, such as UpdateStep::Unnamed, gives nullptr, which yields an empty text and
// an empty name.
const StepRow* RowOf(UpdateStep step) {
    for (const StepRow& row : kSteps)
        if (row.step == step) return &row;
    return nullptr;
}

}  // namespace

std::u16string OtherModelText(const std::string& model) {
    return u"Not a unit this build may program: it gives the model name \"" + ToUtf16(model) +
           u"\".";
}

std::u16string ApplicationVersionText(std::uint32_t version) {
    if (version == 0 || version == 0xFFFFFFFFu) return std::u16string(UiText(ids::kNotFound));
    // Example: 131075 is 2 * 65536 + 3, giving "2.3".
    return Decimal(version / 65536) + u"." + Decimal(version % 65536);
}

std::u16string FailedStepText(UpdateStep step, std::intptr_t detail) {
    const StepRow* row = RowOf(step);
    if (row == nullptr) return {};
    // Any detail other than StepFailure::Unanswered counts as a refusal.
    const bool silent = detail == static_cast<std::intptr_t>(StepFailure::Unanswered);
    return std::u16string(UiText(silent ? row->unanswered : row->refused));
}

const char* FailedStepName(UpdateStep step) {
    const StepRow* row = RowOf(step);
    return row ? row->name : "";
}
