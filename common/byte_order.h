#pragma once

// The order of the bytes of a multi-byte value on the wire.
enum class ByteOrder {
    Little,
    Big,
};
