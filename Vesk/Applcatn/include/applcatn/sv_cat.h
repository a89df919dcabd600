// The CAT data link client ("CatP_" rows): an expansion board with a PCM link (logical unit
// "CAT_PCM", data on board port 0) and an ECM link ("CAT_ECM", port 1). Filters on the
// "CATPCM" and "CATECM" interfaces read it; filters addressed to "CatE_" are served by
// the "CatP_" client of the same name.
#pragma once

#include "vbus/e_server.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct sv_cat_state {
    int ecm_in_use;
    int pcm_in_use;
    int pcm_frame_size;   // the largest "framesize" of the PCM filters
    int pcm_word_length;  // "wordlentype": non-zero fixed
    int pcm_input_type;   // "inputtype": non-zero RS422
} sv_cat_state;

int sv_cat_setup(e_Server *sv, int id);
int sv_cat_scan_filters(e_Server *sv, int id, int update);
int sv_cat_configure(e_Server *sv, int id, e_Relation *settings);
int sv_cat_reconfigured(e_Server *sv, int id);
sv_cat_state *sv_cat_state_of(e_Server *sv, int id);

#ifdef __cplusplus
}
#endif
