// Placeholder until the web interface lands.
