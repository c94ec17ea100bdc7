/*
 * Feeds text to a subclass one line at a time, converted to UTF-16, from an embedded resource, a
 * memory buffer or a file. Every load first calls the virtual Reset, which may refuse.
 * DeliverLines then splits resource or memory bytes at runs of CR and LF, while LoadFromFile reads
 * pieces with fgets. The first ConsumeLine that returns 0 stops the load with 0.
 */
#include "package/loadable_text.h"

#include <cstdio>
#include <cstring>
#include <memory>

#include "common/text_conversion.h"
#include "package/resources.h"

int LoadableText::Reset() {
    return 1;
}

int LoadableText::LoadFromResource(std::string_view name, std::string_view type) {
    if (!Reset()) return 0;
    const EmbeddedResource* resource = FindResource(name, type);
    if (!resource) return 0;
    return DeliverLines(resource->data, resource->size);
}

int LoadableText::LoadFromMemory(const unsigned char* bytes, std::size_t size) {
    if (!Reset()) return 0;
    return DeliverLines(bytes, size);
}

int LoadableText::DeliverLines(const unsigned char* bytes, std::size_t size) {
    auto isLineEnd = [](unsigned char b) { return b == 0x0D || b == 0x0A; };
    std::size_t start = 0;
    std::size_t i = 0;
    while (i < size) {
        if (!isLineEnd(bytes[i])) {
            ++i;
            continue;
        }
        // Only a line end at offset 0 can yield an empty line here, since each later run of CR and
        // LF is skipped whole.
        std::string_view text(reinterpret_cast<const char*>(bytes + start), i - start);
        ConvertToUtf16(text, line_, kLineUnits);
        while (i < size && isLineEnd(bytes[i])) ++i;  // any run of CR and LF is one line end
        start = i;
        if (!ConsumeLine(line_)) return 0;
    }
    // This is also reached when trailing bytes lack a line end: "ab\ncd" delivers only "ab" and
    // still returns 1.
    return 1;
}

int LoadableText::LoadFromFile(const char* path) {
    if (!Reset()) return 0;
    std::unique_ptr<FILE, int (*)(FILE*)> file(std::fopen(path, "rb"), &std::fclose);
    if (!file) return 0;
    // 1022 characters, a line feed and the terminating zero.
    char piece[kLineUnits - 1];
    while (std::fgets(piece, sizeof piece, file.get())) {
        std::size_t n = std::strlen(piece);
        // Text mode: a CR right before the LF is part of the line end.
        if (n >= 2 && piece[n - 2] == '\r' && piece[n - 1] == '\n') {
            piece[n - 2] = '\n';
            piece[--n] = 0;
        }
        if (n == 0 || (n == 1 && piece[0] == '\n')) continue;
        ConvertToUtf16(std::string_view(piece, n), line_, kLineUnits);
        if (!ConsumeLine(line_)) return 0;
    }
    return 1;
}
