// The user's current locale, as the platform's locale services would report it.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

// The identifier of the current locale, such as "de_DE" or "tr_TR", taken from the first of
// LC_ALL, LC_CTYPE and LANG that is set and not empty, without its encoding ("de_DE.UTF-8" gives
// "de_DE") or modifier ("ca_ES@valencia" gives "ca_ES_VALENCIA"). "C", "POSIX" or nothing set gives
// "en_US_POSIX". Newly allocated; the caller frees it.
char *ZelCfLocale_copyCurrentIdentifier(void);

#ifdef __cplusplus
}
#endif
