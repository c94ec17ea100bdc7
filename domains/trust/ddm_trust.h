#pragma once

// The Domain Manager trust this build carries (set when the program is built): the
// certificate authority that HTTPS requests and the TLS link verify against, and the key
// fingerprint of the vendor's own Domain Manager ("" when the build trusts none).
const char* ddm_builtin_certificate_authority();
const char* ddm_builtin_fingerprint();
