/* vokdc.h - the whole public interface of the vokdc library. */
#ifndef VOKDC_H
#define VOKDC_H

#include "vokdc_common.h"
#include "vokdc_checksum.h"
#include "vokdc_deflate.h"
#include "vokdc_inflate.h"

#endif /* VOKDC_H */
