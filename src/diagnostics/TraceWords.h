#pragma once

/** The words the trace prints for a flag. Each trace line keeps the casing it
    has always had, so both casings are here. */
inline const char* yesNo (bool value) noexcept { return value ? "YES" : "NO"; }
inline const char* trueFalse (bool value) noexcept { return value ? "TRUE" : "FALSE"; }
inline const char* lowercaseYesNo (bool value) noexcept { return value ? "yes" : "no"; }
inline const char* lowercaseTrueFalse (bool value) noexcept { return value ? "true" : "false"; }
