#pragma once

#include <cstddef>
#include <string_view>

// Line loader shared by the text resources of a release. Subclasses receive one line at a
// time in ConsumeLine. Instances live in static storage, so there is no virtual destructor;
// the protected destructor keeps anyone from deleting through the base.
class LoadableText {
  public:
    // Size of the line buffer in UTF-16 units; a line holds at most kLineUnits - 1 characters.
    static constexpr std::size_t kLineUnits = 1024;

    // Receives one zero-terminated line without its line end. 0 aborts the load.
    virtual int ConsumeLine(const char16_t* line) = 0;
    // Called at the start of every load; 0 makes the load fail at once.
    virtual int Reset();
    // Loads from a file opened as text (CR LF reads as LF). Lines of more than 1022 characters
    // arrive in pieces; lines that read as empty are skipped; a piece keeps its line feed.
    virtual int LoadFromFile(const char* path);
    // Loads the embedded resource; 1 when it was found and every line was consumed.
    virtual int LoadFromResource(std::string_view name, std::string_view type);

    int LoadProperties(std::string_view name) { return LoadFromResource(name, "PROPERTIES"); }
    int LoadHex(std::string_view name) { return LoadFromResource(name, "HEX"); }

    // Loads from bytes in memory exactly as from a resource holding them.
    int LoadFromMemory(const unsigned char* bytes, std::size_t size);

  protected:
    LoadableText() = default;
    virtual ~LoadableText() = default;
    LoadableText(const LoadableText&) = delete;
    LoadableText& operator=(const LoadableText&) = delete;

  private:
    // Splits the bytes at runs of CR and LF; bytes after the last line end are not a line.
    int DeliverLines(const unsigned char* bytes, std::size_t size);

    // Lines longer than the buffer are cut at kLineUnits - 1 units: the buffer is never
    // overrun, and the shipped release has no line near that length.
    char16_t line_[kLineUnits] = {};
};
