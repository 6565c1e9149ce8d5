/* A C99 host built from the installed tree through pkg-config: signs in to the
 * parts library, lists the manufacturers and the customers, gives the results
 * back to the host library and signs out. Exit code 0 when every step worked. */
#include <gen_host.h>
#include <webservices_proxy.h>

#include <stdio.h>

static int fail(const char *step, int status)
{
    fprintf(stderr, "c-host: %s returned %d\n", step, status);
    return 1;
}

int main(void)
{
    webservices__connect_data connect = {"install-test", "install-test", "1.0", "1", "1", "2026/01/01 00:00:00", ""};
    webservices__manufacturers_resp manufacturers = {NULL, 0, 0};
    char **names = NULL, **ids = NULL;
    int count = 0, i, status;

    status = webservices__proxy_login(WEBSERVICES__CONNECTION_TENANT, &connect);
    if (status != 0)
        return fail("login", status);

    status = webservices__proxy_get_all_manufacturers(&manufacturers);
    if (status != 0)
        return fail("get_all_manufacturers", status);
    if (manufacturers.num < 1)
        return fail("get_all_manufacturers (no manufacturer)", manufacturers.num);
    printf("c-host: %d manufacturers, the first is %s\n", manufacturers.num, manufacturers.manufacturers[0].id);
    /* Each record owns its two attribute arrays; then the array itself. */
    for (i = 0; i < manufacturers.num; ++i) {
        gen__mem_free(manufacturers.manufacturers[i].systemAttributes.attributes, 1, __FILE__, __LINE__);
        gen__mem_free(manufacturers.manufacturers[i].userAttributes.attributes, 1, __FILE__, __LINE__);
    }
    gen__mem_free(manufacturers.manufacturers, 1, __FILE__, __LINE__);

    status = webservices__proxy_get_all_customers(&names, &ids, &count);
    if (status != 0)
        return fail("get_all_customers", status);
    printf("c-host: %d customers\n", count);
    gen__str_list_text_free(&names, count);
    gen__str_list_text_free(&ids, count);

    status = webservices__proxy_logout();
    if (status != 0)
        return fail("logout", status);
    printf("c-host: signed in, queried and signed out\n");
    return 0;
}
