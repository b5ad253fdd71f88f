// Realistic host events shared by the page tests and the screenshots.
export const RECORDING = '20250131-214501';
export const OLDER = '20250130-193012';

export const players = [
  { riotId: 'Haneul#KR1', riotIdGameName: 'Haneul', summonerName: 'Haneul', championName: '아리', rawChampionName: 'game_character_displayname_Ahri',
    scores: { kills: 7, deaths: 2, assists: 9 } },
  { riotId: 'Other#KR2', riotIdGameName: 'Other', summonerName: 'Other', championName: '가렌', rawChampionName: 'game_character_displayname_Garen',
    scores: { kills: 1, deaths: 6, assists: 2 } },
];
// The same players as clients of the name change list them: the name alone, no riotId.
export const taglessPlayers = players.map(({ riotId, riotIdGameName, ...rest }) => rest);
export const matchEvents = [
  { EventID: 1, EventName: 'GameStart', EventTime: 0.1 },
  { EventID: 2, EventName: 'ChampionKill', EventTime: 312.5, KillerName: 'Haneul', VictimName: 'Other', Assisters: [] },
  { EventID: 3, EventName: 'ChampionKill', EventTime: 401.2, KillerName: 'Other', VictimName: 'Haneul', Assisters: [] },
  { EventID: 4, EventName: 'ChampionKill', EventTime: 650.0, KillerName: 'Ally', VictimName: 'Other', Assisters: ['Haneul'] },
  { EventID: 5, EventName: 'ChampionKill', EventTime: 901.0, KillerName: 'Haneul', VictimName: 'Enemy2', Assisters: [] },
  { EventID: 6, EventName: 'Multikill', EventTime: 901.0, KillerName: 'Haneul', KillStreak: 2 },
  { EventID: 7, EventName: 'ChampionKill', EventTime: 1002.0, KillerName: 'Enemy3', VictimName: 'Ally', Assisters: ['Other'] },
];
export const snapshot = { type: 'game-snapshot', stats: { gameTime: 1234.5 }, active: 'Haneul#KR1', players, events: matchEvents };
export const eventsFile = (result) => ({ clock_offset: 12.5, active: 'Haneul#KR1', players,
  events: result ? [...matchEvents, { EventID: 9, EventName: 'GameEnd', EventTime: 1500, Result: result }] : matchEvents, hp: [] });

export const history = (request, games, game = 'lol') => ({ type: 'game-history', game, request: String(request), games });
export const leagueEntry = (name, result, deaths = []) => ({ name, data: eventsFile(result), deaths });

export const shorts = [
  { file: 'C:\\games\\' + RECORDING + '\\kill\\quiro_1_15m01s.mp4', start: 900, dur: 18, anchor: 913.5, events: ['player kill', 'player multikill x2'] },
  { file: 'quiro_2_05m12s.mp4', start: 312, dur: 15, events: ['player kill'] },
  { file: 'quiro_3_10m50s.mp4', start: 650, dur: 12, anchor: 656, events: ['player assist'] },
];
export const clipsDone = (name = RECORDING, mode = 'kill', list = shorts, game = 'lol') => ({
  type: 'clips', game: name, mode, state: 'done', report: { game, shorts: list }, events: eventsFile('Win') });
