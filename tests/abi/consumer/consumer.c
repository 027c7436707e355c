/* A workstation program built against the installed package: the library
 * for the catalogue, the simulated AP for the platform services. */
#include <apdesc.h>
#include <stdio.h>
#include <string.h>

int main(void)
{
    int32_t type = getApTypeFromString("vn-sim1");
    const char *name = getApString(type);
    if (__n_ap_types != AP_TYPE_COUNT || type <= AP_TYPE_UNKNOWN || strcmp(name, "VN-SIM1") != 0) {
        printf("consumer: unexpected catalogue: %d rows, vn-sim1 is type %d (%s)\n",
               (int)__n_ap_types, (int)type, name);
        return 1;
    }
    /* Without $APDESC_ROOT the simulated AP is of no known type. */
    printf("consumer: %s is AP type %d; running AP type %d\n", name, (int)type, (int)getApType());
    return 0;
}
