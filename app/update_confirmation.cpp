#include "app/update_confirmation.h"

#include "common/text_conversion.h"
#include "fronts/result_texts.h"
#include "history/history_entry.h"
#include "messages/string_table.h"
#include "package/build_package.h"

bool UpdateHasWork(bool programsFirmware, bool factoryDefaults) {
    return programsFirmware || factoryDefaults;
}

Prompt UpdateConfirmation(const UpdateRequestFacts& facts) {
    // The name as typed or found on the network: shown with its control characters escaped.
    const std::u16string unit = ToUtf16(PrintableText(ToUtf8(facts.device)));
    const std::u16string release = ToUtf16(facts.releaseVersion);
    // A run that programs no image changes no version: nothing for the guard to hold back.
    const VersionOrder order =
        facts.programsFirmware
            ? CompareWithRelease(facts.answered, facts.applicationVersion, facts.releaseVersion)
            : VersionOrder::Unknown;
    const std::u16string shown = ApplicationVersionText(facts.applicationVersion);

    std::u16string text;
    auto add = [&text](const std::u16string& part) {
        if (!text.empty()) text += u"\n\n";
        text += part;
    };
    if (order == VersionOrder::Same)
        add(unit + u" already runs " + shown + u", the release's version " + release +
            u". Updating it will rewrite the same version.");
    else if (order == VersionOrder::Newer)
        add(unit + u" runs " + shown + u", newer than the release's " + release +
            u". Updating it will downgrade it to " + release + u".");
    if (facts.factoryDefaults)
        add(u"Factory Defaults: every setting of " + unit + u" will be reset to its factory value" +
            (facts.programsFirmware ? u" after its firmware is written."
                                    : u"; its firmware stays as it is."));
    if (facts.programsFirmware) add(UpdaterProperties.GetText(u"update-warning"));

    Prompt prompt{text, std::u16string(UiText(ids::kWarning)), PromptIcon::Warning,
                  PromptButtons::OkCancel};
    prompt.cancelIsDefault = order == VersionOrder::Same || order == VersionOrder::Newer;
    return prompt;
}
