/* A host written in C: it creates no Qt application object and signs in and
 * out through the flat interface. Exit code 0 when every step behaved. */
#include "webservices_proxy.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static int fail(const char *step, int status)
{
    fprintf(stderr, "c_host: %s returned %d (%s)\n", step, status, webservices__proxy_status_text(status));
    return 1;
}

int main(void)
{
    webservices__connect_data connect = {"host-42", "query-7", "9.1", "2", "3", "2024/03/05 14:07:09", "ACME"};
    char **list;
    int status;

    /* Pointers at or below 1000 count as missing. */
    status = webservices__proxy_login(1, (const webservices__connect_data *)(size_t)1000);
    if (status != 293101)
        return fail("login with pointer 1000", status);

    status = webservices__proxy_login(1, &connect);
    if (status != 0)
        return fail("tenant login", status);
    status = webservices__proxy_logout();
    if (status != 0)
        return fail("tenant logout", status);

    if (webservices__proxy_set_connection_type(2) != 0)
        return fail("set connection type", -1);
    status = webservices__proxy_login(0, &connect);
    if (status != 0)
        return fail("fabnet login", status);
    /* The own profile names, given back through clear_str_list. */
    {
        char **names = NULL;
        int count = 0;
        char errorMsg[1401];
        status = webservices__proxy_fabnet_get_downloadable_suppliers(&names, &count, errorMsg);
        if (status != 0 || count <= 0 || names == NULL || names[0] == NULL)
            return fail("downloadable suppliers", status);
        webservices__proxy_clear_str_list(&names, count);
        if (names != NULL)
            return fail("clear downloadable suppliers", -1);
        status = webservices__proxy_fabnet_get_downloadable_suppliers(NULL, &count, errorMsg);
        if (status != 293101)
            return fail("downloadable suppliers without list", status);
    }
    status = webservices__proxy_logout();
    if (status != 0)
        return fail("fabnet logout", status);

    /* A list from the library's heap is released and the pointer nulled. */
    list = (char **)malloc(2 * sizeof(char *));
    list[0] = (char *)malloc(4);
    list[1] = (char *)malloc(4);
    strcpy(list[0], "abc");
    strcpy(list[1], "def");
    webservices__proxy_clear_str_list(&list, 2);
    if (list != NULL)
        return fail("clear_str_list", -1);
    webservices__proxy_clear_str_list(NULL, 5);

    /* The records have the same layout in C as in the library. */
    if (sizeof(webservices__part_pkg_search) != 352 || sizeof(webservices__validated_part) != 37824
        || sizeof(webservices__manufacturer) != 1536 || sizeof(webservices__alias_descr) != 268
        || sizeof(webservices__cpn_part) != 408 || sizeof(webservices__vendor_validation) != 2536)
        return fail("record sizes", -1);

    /* Queries with a missing result are refused before anything is sent. */
    {
        const char *vendors[] = {"Acme"};
        webservices__part_pkg_search search;
        memset(&search, 0, sizeof search);
        status = webservices__proxy_find_part(&search, NULL);
        if (status != 293101)
            return fail("find_part without result", status);
        status = webservices__proxy_manuf_validation("ACME", vendors, 1, NULL);
        if (status != 293101)
            return fail("manuf_validation without result", status);
    }

    printf("c_host: signed in and out in both modes\n");
    return 0;
}
