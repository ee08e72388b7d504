#include "program_map_page.h"

#include "viewer/program_folder.h"

MapPageSource compose_program_map_page(const QByteArray& page, const plat::HeldFolder& pages_folder) {
    // The install's own Leaflet first: a copy in the user's data folder may be one an earlier
    // version made without judging what it copied.
    const plat::HeldFolder* folders[] = {&module_folder(), &pages_folder};
    return choose_map_page(std::string_view(page.constData(), static_cast<std::size_t>(page.size())), folders,
                           pages_folder.path());
}

MapPageSource compose_main_map_page(const QByteArray& page) {
    return compose_program_map_page(page, program_folder());
}
