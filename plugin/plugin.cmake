# digibooster.oxp: the plugin's exports over the engine (see plugin/*.cpp).
