#pragma once
// The viewer's map pages with the Leaflet the program may use: the one the install put beside the
// executable, else one the user keeps in the program folder, each read through its held folder.

#include "map_page_source.h"

#include <QByteArray>

// page composed with Leaflet from the executable's own folder (module_folder()), else from
// pages_folder's when that is another folder; shown at pages_folder's address.
MapPageSource compose_program_map_page(const QByteArray& page, const plat::HeldFolder& pages_folder);

// The main window's page: pages_folder is the program folder (program_folder()).
MapPageSource compose_main_map_page(const QByteArray& page);
