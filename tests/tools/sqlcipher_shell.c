/* A minimal SQLCipher shell for tests: opens FILE, applies the key taken from the
 * environment variable ORVO_DB_KEY (when set and not empty), then runs each SQL
 * argument, or all of standard input when there is none. Rows are printed with
 * their values joined by '|', NULL as an empty value, like sqlite3's list mode.
 * Exit status 1 and the SQLite message on standard error when anything fails.
 *
 * The key comes from the environment so that it never shows in a process list. */
#include <sqlite3.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static int run_sql(sqlite3* db, const char* sql) {
    const char* rest = sql;
    while (rest && *rest) {
        sqlite3_stmt* stmt = NULL;
        const char* tail = NULL;
        if (sqlite3_prepare_v2(db, rest, -1, &stmt, &tail) != SQLITE_OK) {
            fprintf(stderr, "Error: %s\n", sqlite3_errmsg(db));
            return 1;
        }
        rest = tail;
        if (!stmt) {
            continue; /* white space or a comment */
        }
        int rc;
        while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
            int columns = sqlite3_column_count(stmt);
            for (int i = 0; i < columns; ++i) {
                const unsigned char* text = sqlite3_column_text(stmt, i);
                printf("%s%s", i ? "|" : "", text ? (const char*)text : "");
            }
            printf("\n");
        }
        if (rc != SQLITE_DONE) {
            fprintf(stderr, "Error: %s\n", sqlite3_errmsg(db));
            sqlite3_finalize(stmt);
            return 1;
        }
        sqlite3_finalize(stmt);
    }
    return 0;
}

static char* read_stdin(void) {
    size_t size = 0, capacity = 4096;
    char* buffer = malloc(capacity);
    if (!buffer) {
        return NULL;
    }
    size_t got;
    while ((got = fread(buffer + size, 1, capacity - size - 1, stdin)) > 0) {
        size += got;
        if (capacity - size < 2) {
            capacity *= 2;
            char* grown = realloc(buffer, capacity);
            if (!grown) {
                free(buffer);
                return NULL;
            }
            buffer = grown;
        }
    }
    buffer[size] = '\0';
    return buffer;
}

int main(int argc, char** argv) {
    if (argc < 2) {
        fprintf(stderr, "usage: %s FILE [SQL...]   (key in ORVO_DB_KEY)\n", argv[0]);
        return 2;
    }
    sqlite3* db = NULL;
    if (sqlite3_open_v2(argv[1], &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, NULL) != SQLITE_OK) {
        fprintf(stderr, "Error: %s\n", db ? sqlite3_errmsg(db) : "out of memory");
        sqlite3_close(db);
        return 1;
    }
    sqlite3_exec(db, "PRAGMA cipher_log_level = NONE", NULL, NULL, NULL);
    const char* key = getenv("ORVO_DB_KEY");
    if (key && *key && sqlite3_key(db, key, (int)strlen(key)) != SQLITE_OK) {
        fprintf(stderr, "Error: %s\n", sqlite3_errmsg(db));
        sqlite3_close(db);
        return 1;
    }
    int status = 0;
    if (argc > 2) {
        for (int i = 2; i < argc && status == 0; ++i) {
            status = run_sql(db, argv[i]);
        }
    } else {
        char* sql = read_stdin();
        status = sql ? run_sql(db, sql) : 1;
        free(sql);
    }
    sqlite3_close(db);
    return status;
}
