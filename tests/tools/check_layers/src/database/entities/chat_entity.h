/*
 * A plain chat record that store calls and feature functions take by reference.
 */
#pragma once

struct ChatEntity {
    int id = 0;
};
