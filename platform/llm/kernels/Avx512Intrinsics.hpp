#pragma once

// <immintrin.h> for the files built with AVX-512. g++ 12 warns inside its own AVX-512 headers,
// whose intrinsics start from an "undefined" register (GCC bug 105593, fixed in 13); the
// warnings say nothing about the code that includes them.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include <immintrin.h>
#pragma GCC diagnostic pop
