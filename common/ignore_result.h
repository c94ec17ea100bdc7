#pragma once

// Results such as SdkError are [[nodiscard]]: dropping one is a warning, and the build treats
// warnings as errors. A call whose failure changes nothing for its caller drops its result
// through this, with the reason, so that a reader (and `git grep IgnoreResult`) can tell a
// deliberate drop from a forgotten one.
template <class Result>
constexpr void IgnoreResult(const Result& /*result*/, const char* /*why*/) noexcept {}
