/* A no-op libintl for the static Windows build of GLib.
 *
 * Debian ships no gettext for mingw-w64 and GLib's fallback subproject wants
 * a download, so this stands in: every lookup returns the message it was
 * given. GLib's own messages stay English, which is all the agent ever logs.
 * The format_arg attributes keep GCC's format checks working through
 * _() and friends; without them gio fails on -Werror=format-nonliteral.
 */
#ifndef AV_NOOP_LIBINTL_H
#define AV_NOOP_LIBINTL_H

#include <locale.h>

/* Windows has no LC_MESSAGES; GNU libintl.h supplies the same value. */
#ifndef LC_MESSAGES
#define LC_MESSAGES 1729
#endif

#ifdef __cplusplus
extern "C" {
#endif

char *gettext(const char *msgid) __attribute__((format_arg(1)));
char *dgettext(const char *domainname, const char *msgid) __attribute__((format_arg(2)));
char *dcgettext(const char *domainname, const char *msgid, int category) __attribute__((format_arg(2)));
char *ngettext(const char *msgid, const char *msgid_plural, unsigned long n)
    __attribute__((format_arg(1))) __attribute__((format_arg(2)));
char *dngettext(const char *domainname, const char *msgid, const char *msgid_plural, unsigned long n)
    __attribute__((format_arg(2))) __attribute__((format_arg(3)));
char *dcngettext(const char *domainname, const char *msgid, const char *msgid_plural, unsigned long n,
                 int category) __attribute__((format_arg(2))) __attribute__((format_arg(3)));
char *textdomain(const char *domainname);
char *bindtextdomain(const char *domainname, const char *dirname);
char *bind_textdomain_codeset(const char *domainname, const char *codeset);

#ifdef __cplusplus
}
#endif

#endif
