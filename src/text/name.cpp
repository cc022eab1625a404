#include "text/name.h"

#include <cstring>

bool name_fits(const Name& name)
{
    return name.size < name_capacity;
}

bool name_join(Name* name, std::initializer_list<Piece> pieces)
{
    name->size = 0;
    name->piece_count = 0;
    for (const Piece& piece : pieces) {
        if (name->piece_count < 3)
            name->pieces[name->piece_count++] = piece;
        // memmove: the first piece may be the name's own text, as when a
        // path grows by a component.
        if (name->size + piece.size < name_capacity)
            std::memmove(name->text + name->size, piece.data, piece.size);
        name->size += piece.size;
    }
    if (!name_fits(*name)) {
        name->text[0] = '\0';
        return false;
    }
    name->text[name->size] = '\0';
    return true;
}
