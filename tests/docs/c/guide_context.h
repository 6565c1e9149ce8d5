/* What the C blocks of the guides take from the text around them. Declared only:
 * the blocks are compiled, never linked. */
#ifndef GUIDE_CONTEXT_H
#define GUIDE_CONTEXT_H

#include <gen_host.h>
#include <stdio.h>
#include <webservices_proxy.h>

extern webservices__connect_data cd;           /* the sign-in block's connect data */
extern webservices__bom_parts parts;           /* a BOM the host filled */
extern webservices__bom_validation_resp result;

#endif
