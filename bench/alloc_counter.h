#pragma once

// Number of global operator new calls so far in this process (counted by alloc_counter.cpp,
// which replaces the global allocation functions of any benchmark program that links it).
long AllocationCount();
