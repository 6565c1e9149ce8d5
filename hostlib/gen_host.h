/*
 * Host library services used by the web-services library: logging, message
 * lookup, memory handed to the host, strings, Base64 and the suite's
 * directories. C linkage; usable from C99 and C++.
 *
 * Settings (environment, all optional):
 *   GEN_LOG_FILE        log file path; "-" writes to standard error
 *                       (default: <temporary directory>/vireo.log)
 *   GEN_DEBUG_CHANNELS  comma-separated debug channels that are enabled
 *   GEN_NLS_CATALOGUE   message catalogue: lines "module<TAB>number<TAB>text"
 *   GEN_TMP_DIR         the suite's temporary directory (default: a folder
 *                       private to the user, created with mode 0700:
 *                       $XDG_RUNTIME_DIR/vireo when XDG_RUNTIME_DIR is the
 *                       user's private folder, else $TMPDIR/vireo-<uid>,
 *                       else /tmp/vireo-<uid>)
 *   GEN_SHARE_DIR       the suite's shared directory (default $HOME/.vireo/share)
 *   GEN_DIR_<n>         the suite's numbered directory n (default $HOME/.vireo/dir<n>)
 */
#ifndef GEN_HOST_H
#define GEN_HOST_H

#include <stddef.h>

#if defined(_WIN32)
#  if defined(GEN_HOST_BUILD)
#    define GEN_HOST_API __declspec(dllexport)
#  else
#    define GEN_HOST_API __declspec(dllimport)
#  endif
#else
#  define GEN_HOST_API __attribute__((visibility("default")))
#endif

#if defined(__GNUC__)
#  define GEN_HOST_PRINTF(a, b) __attribute__((format(printf, a, b)))
#else
#  define GEN_HOST_PRINTF(a, b)
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Logging ----------------------------------------------------------- */

/* kind: "NONE", "WARNING", "ERROR", "INTERNAL" (others are written as given).
 * format: a message key ("@$@#module@$@#GENERAL@$@#number@$@#default text")
 * whose text is the printf format, or a plain printf format. */
GEN_HOST_API void gen__log_write(const char *kind, const char *format, ...) GEN_HOST_PRINTF(2, 3);

/* level: 5 failure, 4 warning, 1 and 2 progress. */
GEN_HOST_API void gen__log_write_severity(int level, const char *format, ...) GEN_HOST_PRINTF(2, 3);

/* Records that a non-zero status was passed upward at file:line. */
GEN_HOST_API void gen__log_status_check(const char *file, int line);

/* Signals an internal error; always follows a failed argument check. */
GEN_HOST_API void gen__err_sound(void);

/* Non-zero when the debug channel is enabled (GEN_DEBUG_CHANNELS). */
GEN_HOST_API int gen__log_print_debug(const char *channel);

/* Observer of every line written, for hosts that show the log and for tests.
 * kind is the kind text (severity lines: "ERROR" for 5, "WARNING" for 4,
 * "NONE" otherwise), level the severity (0 for gen__log_write), text the
 * formatted line. Passing a null function removes the observer. */
typedef void (*gen__log_observer_fn)(const char *kind, int level, const char *text, void *context);
GEN_HOST_API void gen__log_set_observer(gen__log_observer_fn fn, void *context);

/* Number of gen__err_sound calls so far in this process. */
GEN_HOST_API long gen__err_sound_count(void);

/* ---- Messages ---------------------------------------------------------- */

/* Localized text of a message key: the catalogue's text for module and
 * number when there is one, else the key's default text. A text that is not
 * a message key is returned as it is. The result stays valid for the life of
 * the process. */
GEN_HOST_API const char *gen__nls_nlst(const char *key);

/* ---- Memory ------------------------------------------------------------ */

/* Zeroed block; released by gen__mem_free (by the host, for results). */
GEN_HOST_API void *gen__mem_calloc(size_t count, size_t size, int flag, const char *file, int line);
GEN_HOST_API void gen__mem_free(void *ptr, int flag, const char *file, int line);

/* ---- Strings ----------------------------------------------------------- */

/* Duplicate in memory of gen__mem_calloc (released with gen__mem_free);
 * file and line name the caller. Null for a null argument. */
GEN_HOST_API char *gen__str_dup_fn(const char *s, const char *file, int line);
/* Copies at most limit characters and always terminates: dst holds at least
 * limit + 1 bytes (a 65-byte field takes limit 64). */
GEN_HOST_API char *gen__str_ncpy(char *dst, const char *src, size_t limit);
/* Appends while the text stays within limit characters; dst holds at least
 * limit + 1 bytes and is always terminated. */
GEN_HOST_API char *gen__str_ncat(char *dst, const char *src, size_t limit);
/* 0 when equal; null equals only null. */
GEN_HOST_API int gen__str_strcmp(const char *a, const char *b);
/* Releases count strings of *list and the list itself, and nulls *list. */
GEN_HOST_API void gen__str_list_text_free(char ***list, int count);

/* Base64 (RFC 4648, with padding) of len bytes into *out (released with
 * gen__mem_free). 0 on success. */
GEN_HOST_API int gen__str_encode64(const unsigned char *data, char **out, size_t len);
/* Decodes Base64 text; 0 on success with *out (gen__mem_free) and *outLen. */
GEN_HOST_API int gen__str_decode64(const char *text, unsigned char **out, size_t *outLen);

/* ---- Directories ------------------------------------------------------- */

/* The suite's temporary directory. The default folder is refused, and ""
 * returned, when it is a link, another user's, or writable by others. */
GEN_HOST_API const char *gen__vireo_get_tmp(void);
GEN_HOST_API const char *gen__vireo_get_share_dir(void);
/* Writes the suite's directory number selector into buf (at most 512 bytes
 * and a terminator, so buf holds 513) and its length into *len, creating the
 * directory when missing. flag is reserved (0). 0 on success; non-zero when
 * the directory cannot be determined, created, or does not fit. */
GEN_HOST_API int gen__vireo_get_dir(int selector, int flag, char *buf, int *len);

/* ---- Archives ---------------------------------------------------------- */

/* Statuses of the archive calls (0 = success). */
enum {
  GEN_FS_ERR_ARG = -301,     /* null or empty path, unknown mode, folder or target not a
                                directory, archive that would lie inside the folder it packs */
  GEN_FS_ERR_READ = -302,    /* a file of the folder or the archive cannot be read, or a file
                                changed size while it was packed */
  GEN_FS_ERR_WRITE = -303,   /* the archive or an extracted entry cannot be written (disk full) */
  GEN_FS_ERR_FORMAT = -304,  /* not a zip or tar archive, corrupt or truncated */
  GEN_FS_ERR_TYPE = -305,    /* the format cannot hold an entry of the folder (zip: named pipes
                                and devices; zip and tar: sockets) */
  GEN_FS_ERR_UNSAFE = -306,  /* an entry leads outside the target: absolute name, "..", a link
                                that leaves the top folder it lies in, a name that passes through
                                a link */
  GEN_FS_ERR_LIMIT = -307,   /* past GEN_FS_UNPACK_MAX_BYTES or GEN_FS_UNPACK_MAX_ENTRIES */
  GEN_FS_ERR_EXISTS = -308,  /* an entry names something that already exists in the target */
  GEN_FS_ERR_NAME = -309     /* a segment of an entry name is no plain name (gen__fs_plain_name) */
};

/* Non-zero when the length bytes at name form a plain name: one segment that
 * stays where it is put on every platform of the suite's hosts. Not empty,
 * not "." or "..", no "/", "\\", ":" or control character (bytes 0-31 and
 * 127, NUL included), no trailing dot or space, and not a reserved device
 * name of Windows (CON, PRN, AUX, NUL, COM1-COM9, LPT1-LPT9, also with the
 * superscript digits 1-3; any case, with or without an extension: "nul.txt").
 * Bytes from 128 up are taken as they are, so UTF-8 and 8-bit names are
 * judged alike. Every name that becomes a file or folder name passes this
 * one check. */
GEN_HOST_API int gen__fs_plain_name(const char *name, size_t length);

/* Modes of gen__fs_tar. */
enum { GEN_FS_TAR_PACK = 0, GEN_FS_TAR_EXTRACT = 1, GEN_FS_ZIP_EXTRACT = 3 };

/* Packing (gen__fs_create_zip; gen__fs_tar with GEN_FS_TAR_PACK): writes the
 * folder, its subfolders, files and symbolic links (links are stored, never
 * followed) under one top folder named after the folder's last segment, to
 * archive + ".zip" (POSIX pax tar: archive + ".tar"), replacing an earlier
 * archive of that name. The callers pass the folder path as archive. The
 * archive is written under a temporary name beside it and renamed on
 * success; on failure nothing is left. The folder is only read. Entry names
 * are UTF-8. What extraction would refuse is not packed: a name in the folder
 * (or the folder's own) that is no plain name gives GEN_FS_ERR_NAME, a link
 * that leaves its top folder GEN_FS_ERR_UNSAFE.
 *
 * Extraction (gen__fs_tar with GEN_FS_TAR_EXTRACT or GEN_FS_ZIP_EXTRACT,
 * which behave alike): the format is recognised from the content (zip, tar,
 * gzip-compressed tar), never from the name. Extracts archive into the
 * existing directory folder. Refused (GEN_FS_ERR_UNSAFE): absolute names,
 * ".." segments, ":" in a name, hard links to anything but a file extracted
 * before, names that pass through a symbolic link, and symbolic links that
 * leave the top folder they lie in. A link is judged against that folder
 * (the first segment of its name; a link at the top is judged against
 * folder), read literally segment by segment and through every link it
 * meets: it must never step above that folder, not even to come back, so
 * that the top folder still holds all its links when a caller moves it
 * elsewhere or under another name. Refused (GEN_FS_ERR_NAME): a name with a
 * segment that is no plain name (gen__fs_plain_name). Any refusal refuses
 * the whole archive. Nothing is ever overwritten (GEN_FS_ERR_EXISTS).
 * Named pipes and device entries are skipped. Bounded by
 * GEN_FS_UNPACK_MAX_BYTES and GEN_FS_UNPACK_MAX_ENTRIES. On any failure the
 * entries this call created are removed again, so folder is left as it was.
 *
 * Paths are in the local 8-bit encoding; flag is reserved (0). The reason of
 * a failure is written to the log with kind "WARNING". */
GEN_HOST_API int gen__fs_create_zip(const char *archive, const char *folder);

/* Reads archive (zip, tar or gzip-compressed tar, from the content) whole,
 * every entry's data to its end, and writes nothing: 0 when it reads,
 * GEN_FS_ERR_FORMAT when it is damaged or cut short, GEN_FS_ERR_LIMIT past
 * the unpack bounds, GEN_FS_ERR_ARG for no path. */
GEN_HOST_API int gen__fs_archive_check(const char *archive);
GEN_HOST_API int gen__fs_tar(const char *archive, const char *folder, int flag, int mode);

#ifdef __cplusplus
}
#endif

#endif /* GEN_HOST_H */
